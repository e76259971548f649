// HomeController's private state and its modules, shared by the files that
// make up the controller: home_controller.cpp (state, stage intake,
// settings), home_controller_connect.cpp (the button, server pick,
// configuration, reports), connect_fallback.cpp (the automatic protocol
// step), home_controller_switch.cpp (location switch, public IP),
// multi_hop_chain.cpp and rotation_schedule.cpp.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <optional>
#include <vector>

#include "controller/account_security.h"
#include "controller/controller_clock.h"
#include "controller/home_controller.h"
#include "controller/vpn_data_consent.h"
#include "utils/app_log.h"
#include "utils/cancellation.h"
#include "utils/signal_wait.h"
#include "utils/task_scope.h"

namespace tirn {

class ApiClient;
class PreferenceStore;
class TunnelFacade;

// Waits for `task` at most `limit` on `clock`; none when the limit came
// first (the task goes on by itself). A failure of the task is rethrown.
template <typename T>
struct LimitedWait {
    std::optional<T> value;
    std::exception_ptr error;
    SignalWaitRelay relay;
};

template <typename T>
QCoro::Task<> runLimited(QCoro::Task<T> task, std::shared_ptr<LimitedWait<T>> wait) {
    try {
        T value = co_await task;
        wait->value = std::move(value);
    } catch (...) {
        wait->error = std::current_exception();
    }
    wait->relay.finish(true);
}

template <typename T>
QCoro::Task<std::optional<T>> awaitWithin(ControllerClock& clock, QCoro::Task<T> task,
                                          std::chrono::milliseconds limit) {
    auto wait = std::make_shared<LimitedWait<T>>();
    QCoro::Task<> runner = runLimited<T>(std::move(task), wait);
    if (!runner.isReady()) {
        SignalWaitRelay* r = &wait->relay;
        AlarmHandle alarm = clock.after(limit, r, [r] { r->finish(false); });
        co_await qCoro(r, &SignalWaitRelay::done);
    }
    if (wait->error) std::rethrow_exception(wait->error);
    co_return std::move(wait->value);
}

struct HomeController::Impl {
    Impl(HomeController& q, Deps deps);

    HomeController& q;
    ApiClient& api;
    PreferenceStore& store;
    TunnelFacade& tunnel;
    ControllerClock& clock;
    Ikev2CaStore* caStore;
    ElevationTracker* elevation;
    NotificationInbox* inbox;
    std::function<QCoro::Task<QString>()> publicIpLookup;
    std::function<int(int)> pick;
    Timings t;

    std::unique_ptr<AccountSecurity> account;
    std::unique_ptr<VpnDataConsent> consent;

    // Cancelled when the controller goes: every coroutine checks it after
    // each wait and then returns without touching the controller.
    CancelSource life;
    TaskScope background{log::vpn};
    bool initialized = false;

    // Plain fields of the connection state.
    QDateTime holdUntil;
    AlarmHandle holdEnd;
    std::optional<QDateTime> lastSwitchAt;
    bool connectInFlight = false;
    std::optional<QDateTime> connectStartedAt;
    bool leavingKillSwitch = false;
    AlarmHandle inFlightRelease;
    AlarmHandle switchTimeout;
    AlarmHandle durationTick;

    // Device protocols.
    DeviceProtocols deviceProtocols{VpnProtocol::wireguard, VpnProtocol::openVpn,
                                    VpnProtocol::ikev2};
    bool deviceProtocolsLoaded = false;
    QList<ProtocolChoice> choices;

    // Automatic fallback.
    AlarmHandle fallbackTimer;
    std::optional<Server> fallbackServer;
    int fallbackAttempt = 0;
    AlarmHandle fallbackSwitchHold;

    // Connection reports.
    std::optional<qint64> connectionId;
    // True while start-up re-attaches to a tunnel that was already up: its
    // "connected" is the old connection, not a new one.
    bool attaching = false;
    bool analyticsConnectInFlight = false;
    bool analyticsConnectReported = false;
    AlarmHandle analyticsRetryTimer;
    int analyticsRetryCount = 0;

    // Public IP.
    quint64 publicIpGeneration = 0;
    std::optional<QString> lastIpServerId;
    bool forceIpRefresh = false;
    std::vector<AlarmHandle> ipAlarms;  // second looks after a connection

    // Multi-hop: none = forgotten, false = pending, true = completed.
    QList<Server> multiHopChain;
    std::optional<bool> hopConnected;

    // Rotation.
    AlarmHandle rotationTimer;

    // --- home_controller.cpp ---
    bool signedIn() const;
    void setVpnState(VpnStage stage);
    void onStateChanged(VpnStage stage);
    void intake(VpnStage stage);
    void setDisconnecting(bool on);
    void setSwitching(bool on);
    void setRotationInProgress(bool on);
    void setHoldUntil(QDateTime until);
    void setConnectedAt(QDateTime at);
    void updateDuration();
    void setSelected(std::optional<Server> server, bool persist);
    void setProtocolLabel(const QString& label);
    void message(MessageKind kind, const QString& title, const QString& text);
    QCoro::Task<> updateVpnState(CancelToken alive);
    QCoro::Task<> refreshUserThenServers(CancelToken alive);
    QCoro::Task<> loadChoices();
    QCoro::Task<> ensureDeviceProtocols();
    bool choiceMayUseIkev2() const;
    QString caCertificate() const;
    QCoro::Task<> waitForCa();

    // --- home_controller_connect.cpp ---
    QCoro::Task<> connectToVpn(CancelToken alive);
    QCoro::Task<> disconnect(CancelToken alive);
    QCoro::Task<> cancelConnect(CancelToken alive);
    QCoro::Task<> stopTunnel(bool killSwitch, CancelToken alive);
    QCoro::Task<> pickServerForFirstConnect(CancelToken alive);
    bool serverHasVpnConfig(const Server& server) const;
    VpnConfig vpnConfigForServer(const Server& server, bool armFallback);
    void beginSkipPin();
    void endSkipPin();
    QCoro::Task<> reportConnect(CancelToken alive);
    QCoro::Task<> reportDisconnect(CancelToken alive);
    void spawnReportConnect();
    void spawnReportDisconnect();
    void scheduleAnalyticsRetry();
    QCoro::Task<> loadServers(CancelToken alive);
    static QString deviceName();

    // --- connect_fallback.cpp ---
    void armFallback(const Server& server, int attempt);
    void cancelFallback();
    void fallbackOnFailure();
    void tryNextAutoProtocol();
    QCoro::Task<> fallbackSwitch(VpnConfig config, bool killSwitch, CancelToken alive);

    // --- home_controller_switch.cpp ---
    QCoro::Task<> selectServer(Server server, CancelToken alive);
    QCoro::Task<> switchServer(bool force, CancelToken alive);
    void watchPublicIp(VpnStage stage);
    void signalVpnConnected();
    void spawnRefresh(std::chrono::milliseconds delay);
    void spawnRefreshIfStillConnected(std::chrono::milliseconds delay);
    QCoro::Task<> refreshPublicIp(std::chrono::milliseconds delay, CancelToken alive);

    // --- multi_hop_chain.cpp ---
    bool multiHopChainSelected() const;
    QList<qint64> chainIds() const;
    std::optional<Server> prepareMultiHopChain();
    QCoro::Task<> runMultiHopChain(CancelToken alive);
    QCoro::Task<bool> reconnectToHop(Server server, int k, int n, CancelToken alive);
    QCoro::Task<> hopSwitch(VpnConfig config, bool killSwitch, CancelToken alive);
    QCoro::Task<bool> waitForVpnConnected(CancelToken alive);
    QCoro::Task<bool> pollUntilNativeConnected(bool requireReconnect,
                                               std::optional<QDateTime> notBefore,
                                               CancelToken alive);
    void resetMultiHop();
    void setMultiHopFlags(bool active, bool running);

    // --- rotation_schedule.cpp ---
    std::chrono::seconds rotationInterval() const;
    void startRotatingVpnTimer();
    void stopRotatingVpnTimer();
    void armRotationCheck();
    void checkRotationDue();
    void reconnectSameServer();
    void checkPendingRotation();
    void setNextRotation(QDateTime at);
};

// A server as the screens see it: no credentials, keys or profiles.
QVariantMap serverViewMap(const Server& server);
QString serverIdText(const Server& server);
std::optional<qint64> serverIdNumber(const Server& server);
QString countryOf(const Server& server);

}  // namespace tirn
