// The one controller behind the VPN and account screens (and the `tirnvpn`
// command line): the connection state as the user sees it, the server list
// and the chosen location, the connect button (connect, disconnect or
// cancel), automatic protocol fallback, location switches, multi-hop chains,
// timed rotation, the public IP, the connection reports to the backend, and
// the account's security operations (AccountSecurity, owned here).
//
// It drives tunnels only through a TunnelFacade and takes every engine stage
// itself (the stage intake): while a switch, a chain, a rotation or the kill
// switch holds the screen, transient stages never reach `vpnState`.
//
// Everything runs on the event loop; no call blocks. Operations that the
// screens start are Q_INVOKABLE and return at once; the same operations as
// tasks serve the command line and the tests. Every timer comes from the
// injected ControllerClock.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "controller/account_security.h"
#include "controller/vpn_data_consent.h"
#include "model/server_model.h"
#include "model/vpn_protocol.h"
#include "model/vpn_stage.h"
#include "service/notification_inbox.h"
#include "service/protocol_resolver.h"

namespace tirn {

class ApiClient;
class ControllerClock;
class ElevationTracker;
class Ikev2CaStore;
class PreferenceStore;
class TunnelFacade;

class HomeController : public QObject {
    Q_OBJECT

    // --- Connection state (home screen) ---
    // The stage name the user sees: "disconnected", "prepare", "connecting",
    // "authenticating", "connected", "reconnect", "denied", "kill_switch_active".
    Q_PROPERTY(QString vpnState READ vpnState NOTIFY vpnStateChanged)
    Q_PROPERTY(bool isDisconnecting READ isDisconnecting NOTIFY isDisconnectingChanged)
    Q_PROPERTY(bool isSwitchingServer READ isSwitchingServer NOTIFY holdChanged)
    Q_PROPERTY(bool rotationInProgress READ rotationInProgress NOTIFY holdChanged)
    // The screens keep showing "connected" while this is true.
    Q_PROPERTY(bool holdConnectedUi READ holdConnectedUi NOTIFY holdChanged)
    // The "connecting" indicator.
    Q_PROPERTY(bool checkConnecting READ checkConnecting NOTIFY displayChanged)
    // Derived display flags of the home screen.
    Q_PROPERTY(bool connectedLook READ connectedLook NOTIFY displayChanged)
    Q_PROPERTY(bool killSwitchLook READ killSwitchLook NOTIFY displayChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY displayChanged)
    // "Connecting", "Disconnecting" (the screen adds its cycling dots),
    // "Connected", "Kill Switch Active" or "Disconnected".
    Q_PROPERTY(QString stageTitle READ stageTitle NOTIFY displayChanged)
    // "Securing your connection", "Closing the secure tunnel", the duration
    // text, or "Tap the button to connect".
    Q_PROPERTY(QString stageLine READ stageLine NOTIFY displayChanged)
    // When the current connection came up (invalid when none); survives a
    // restart while the tunnel stays up.
    Q_PROPERTY(QDateTime connectedAt READ connectedAt NOTIFY connectedAtChanged)
    // Time connected as "HH:MM:SS" (hours not wrapped: "100:00:00"), ticking
    // every second while the connected look lasts; "00:00:00" when stopped.
    Q_PROPERTY(QString durationText READ durationText NOTIFY durationChanged)
    Q_PROPERTY(qint64 connectedSeconds READ connectedSeconds NOTIFY durationChanged)
    // The public address from the echo service; "" while unknown.
    Q_PROPERTY(QString publicIp READ publicIp NOTIFY publicIpChanged)
    // The protocol label of the current attempt ("WireGuard", ...); "" before one.
    Q_PROPERTY(
        QString currentProtocolLabel READ currentProtocolLabel NOTIFY currentProtocolLabelChanged)

    // --- Servers and location ---
    // The backend's servers, each a map of the server's JSON fields.
    Q_PROPERTY(QVariantList servers READ serverList NOTIFY serversChanged)
    Q_PROPERTY(bool serversLoading READ serversLoading NOTIFY serversLoadingChanged)
    // The chosen location as a map; null when none.
    Q_PROPERTY(QVariant selectedServer READ selectedServerValue NOTIFY selectedServerChanged)
    Q_PROPERTY(bool hasSelectedServer READ hasSelectedServer NOTIFY selectedServerChanged)

    // --- Protocol ---
    // The stored choice's key ("auto", "wireguard", "openvpn", "ikev2") and label.
    Q_PROPERTY(QString protocolChoice READ protocolChoiceKey NOTIFY protocolChoiceChanged)
    Q_PROPERTY(QString protocolChoiceLabel READ protocolChoiceLabel NOTIFY protocolChoiceChanged)
    // The choices this device can use now, in declaration order, each
    // {key, label, description}.
    Q_PROPERTY(QVariantList availableProtocolChoices READ availableProtocolChoiceList NOTIFY
                   protocolChoicesChanged)
    Q_PROPERTY(
        bool protocolChoicesLoading READ protocolChoicesLoading NOTIFY protocolChoicesChanged)

    // --- Settings the controller acts on (each reads and writes its preference) ---
    Q_PROPERTY(bool killSwitch READ killSwitch WRITE setKillSwitch NOTIFY killSwitchChanged)
    Q_PROPERTY(bool autoConnect READ autoConnect WRITE setAutoConnect NOTIFY settingsChanged)
    Q_PROPERTY(
        bool saveLastServer READ saveLastServer WRITE setSaveLastServer NOTIFY settingsChanged)

    // --- Multi-hop ---
    Q_PROPERTY(bool multiHop READ multiHop WRITE setMultiHop NOTIFY multiHopSettingsChanged)
    // The chain's server ids (integers), first hop first; at most 3.
    Q_PROPERTY(QVariantList multiHopServerIds READ multiHopServerIds WRITE setMultiHopServerIds
                   NOTIFY multiHopSettingsChanged)
    Q_PROPERTY(bool multiHopActive READ multiHopActive NOTIFY multiHopStateChanged)
    Q_PROPERTY(bool multiHopRunning READ multiHopRunning NOTIFY multiHopStateChanged)
    // The prepared chain, servers as maps; the hop being reached (1-based, 0
    // when no chain runs).
    Q_PROPERTY(QVariantList multiHopChain READ multiHopChainList NOTIFY multiHopStateChanged)
    Q_PROPERTY(int currentHop READ currentHop NOTIFY multiHopStateChanged)

    // --- Rotation ---
    Q_PROPERTY(
        bool rotatingVpn READ rotatingVpn WRITE setRotatingVpn NOTIFY rotationSettingsChanged)
    // Minutes; the screen offers 5, 10 and 15 (0 means 10 minutes).
    Q_PROPERTY(int rotationIntervalMinutes READ rotationIntervalMinutes WRITE
                   setRotationIntervalMinutes NOTIFY rotationSettingsChanged)
    // When the next rotation is due; invalid while no rotation is scheduled.
    Q_PROPERTY(QDateTime nextRotationTime READ nextRotationTime NOTIFY nextRotationTimeChanged)

    // --- The objects the account, consent and notification screens bind to ---
    Q_PROPERTY(QVariant user READ userValue NOTIFY userChanged)
    Q_PROPERTY(tirn::AccountSecurity* accountSecurity READ accountSecurity CONSTANT)
    Q_PROPERTY(tirn::VpnDataConsent* dataConsent READ dataConsent CONSTANT)
    // Null when the program runs without an inbox.
    Q_PROPERTY(tirn::NotificationInbox* notifications READ notifications CONSTANT)

  public:
    enum class MessageKind { Info, Success, Warning, Error };
    Q_ENUM(MessageKind)

    // Every wait of the controller, so tests and the benchmark can shorten them.
    struct Timings {
        std::chrono::milliseconds fallbackStep{20'000};  // per protocol in "auto"
        std::chrono::milliseconds fallbackElevationRetry{5'000};
        std::chrono::milliseconds fallbackSwitchHold{25'000};  // isSwitchingServer after a step
        std::chrono::milliseconds startWait{5'000};            // engine start, normal connect
        std::chrono::milliseconds startWaitFromKillSwitch{20'000};
        std::chrono::milliseconds inFlightRelease{60'000};
        std::chrono::milliseconds cancelGrace{8'000};  // presses ignored this long
        std::chrono::milliseconds switchDebounce{1'000};
        std::chrono::milliseconds switchTimeout{15'000};
        std::chrono::milliseconds switchTimeoutMultiHop{50'000};
        std::chrono::milliseconds rotationCheck{5'000};
        std::chrono::milliseconds hopSettle{2'000};  // after hop 1
        std::chrono::milliseconds hopGap{1'000};     // between further hops
        std::chrono::milliseconds hopWait{60'000};   // each hop's poll
        std::chrono::milliseconds hopPoll{300};
        std::chrono::milliseconds hopSwitchLimit{20'000};
        std::chrono::milliseconds hopReconnectNotBefore{700};
        std::chrono::milliseconds chainHold{3'000};  // holdUntil after a chain
        std::chrono::milliseconds ipFirstDelay{1'500};
        std::chrono::milliseconds ipSecondDelay{7'000};
        std::chrono::milliseconds ipRetryDelay{3'000};
        std::chrono::milliseconds reportConnectLimit{15'000};
        std::chrono::milliseconds reportDisconnectLimit{12'000};
        std::chrono::milliseconds reportRetry{5'000};
        int reportRetries = 8;
    };

    struct Deps {
        ApiClient& api;
        PreferenceStore& store;
        TunnelFacade& tunnel;
        ControllerClock* clock = nullptr;            // null: the system clock
        Ikev2CaStore* caStore = nullptr;             // null: IKEv2 never usable
        ElevationTracker* elevation = nullptr;       // null: never busy
        NotificationInbox* notifications = nullptr;  // may be null
        // The public-IP lookup; empty: the echo services of the settings.
        std::function<QCoro::Task<QString>()> publicIpLookup;
        // Picks one of `count` usable servers; empty: uniformly at random.
        std::function<int(int count)> pick;
        Timings timings{};
    };

    explicit HomeController(Deps deps, QObject* parent = nullptr);
    ~HomeController() override;

    // Start-up: user and servers (when signed in), device protocols, public
    // IP watch, the tunnel's state at start-up (and auto-connect). Once.
    QCoro::Task<> onInit();
    // Stops timers and background work; ends once nothing of it is running.
    QCoro::Task<> onClose();

    // --- Operations for the screens (return at once) ---
    // The power button: connect, disconnect or cancel, by `vpnState`.
    Q_INVOKABLE void onTryConnect();
    // A location chosen in a list (a server map, or its id): selects it, then
    // switches the running connection or connects.
    Q_INVOKABLE void saveSelectedServer(const QVariant& server);
    Q_INVOKABLE void getServers();
    Q_INVOKABLE void changeProtocol(const QString& choiceKey);
    Q_INVOKABLE void loadProtocolChoices();
    // The application came back to the foreground.
    Q_INVOKABLE void checkPendingRotation();
    Q_INVOKABLE void connectedTime();
    Q_INVOKABLE void refreshPublicIp();
    Q_INVOKABLE bool isSelected(const QVariant& server) const;

    // --- The same as tasks (command line, tests) ---
    QCoro::Task<> connectToVpn();  // what the button does, awaited
    QCoro::Task<> fetchServers();
    QCoro::Task<> selectServer(Server server);
    QCoro::Task<QList<ProtocolChoice>> loadProtocolChoicesTask();
    QCoro::Task<> changeProtocolTo(ProtocolChoice choice);
    QCoro::Task<> refreshPublicIp(std::chrono::milliseconds delay);
    // Ends once every operation and background coroutine has.
    QCoro::Task<> idle();

    // --- State readers ---
    QString vpnState() const;
    VpnStage stage() const { return vpnState_; }
    bool isDisconnecting() const { return isDisconnecting_; }
    bool isSwitchingServer() const { return isSwitchingServer_; }
    bool rotationInProgress() const { return rotationInProgress_; }
    bool holdConnectedUi() const;
    bool checkConnecting() const;
    bool connectedLook() const;
    bool killSwitchLook() const;
    bool busy() const;
    QString stageTitle() const;
    QString stageLine() const;
    QDateTime connectedAt() const { return connectedAt_; }
    QString durationText() const;
    qint64 connectedSeconds() const { return connectedSeconds_; }
    static QString formatDuration(qint64 seconds);
    QString publicIp() const { return publicIp_; }
    QString currentProtocolLabel() const { return currentProtocolLabel_; }

    const QList<Server>& servers() const { return servers_; }
    QVariantList serverList() const;
    bool serversLoading() const { return serversLoading_; }
    const std::optional<Server>& selected() const { return selectedServer_; }
    QVariant selectedServerValue() const;
    bool hasSelectedServer() const { return selectedServer_.has_value(); }
    std::optional<Server> findServerById(qint64 id) const;

    ProtocolChoice protocolChoice() const;
    QString protocolChoiceKey() const;
    QString protocolChoiceLabel() const;
    QList<ProtocolChoice> availableProtocolChoices() const;
    QVariantList availableProtocolChoiceList() const;
    bool protocolChoicesLoading() const { return protocolChoicesLoading_; }
    DeviceProtocols usableProtocols() const;

    bool killSwitch() const;
    void setKillSwitch(bool on);
    bool autoConnect() const;
    void setAutoConnect(bool on);
    bool saveLastServer() const;
    void setSaveLastServer(bool on);

    bool multiHop() const;
    void setMultiHop(bool on);
    QVariantList multiHopServerIds() const;
    void setMultiHopServerIds(const QVariantList& ids);
    // The stored chain ids as the chain reads them: integers or integer
    // texts, values of 0 or less dropped, order kept.
    static QList<qint64> parseMultiHopIds(const QJsonValue& value);
    bool multiHopActive() const { return multiHopActive_; }
    bool multiHopRunning() const { return multiHopRunning_; }
    QVariantList multiHopChainList() const;
    int currentHop() const { return currentHop_; }

    bool rotatingVpn() const;
    void setRotatingVpn(bool on);
    int rotationIntervalMinutes() const;
    void setRotationIntervalMinutes(int minutes);
    std::chrono::seconds rotationInterval() const;
    QDateTime nextRotationTime() const { return nextRotationAt_; }

    QVariant userValue() const;
    AccountSecurity* accountSecurity() const;
    VpnDataConsent* dataConsent() const;
    NotificationInbox* notifications() const;
    TunnelFacade& tunnel() const;

  signals:
    void vpnStateChanged();
    void isDisconnectingChanged();
    void holdChanged();
    void displayChanged();
    void connectedAtChanged();
    void durationChanged();
    void publicIpChanged();
    void currentProtocolLabelChanged();
    void serversChanged();
    void serversLoadingChanged();
    void selectedServerChanged();
    void protocolChoiceChanged();
    void protocolChoicesChanged();
    void killSwitchChanged();
    void settingsChanged();
    void multiHopSettingsChanged();
    void multiHopStateChanged();
    void rotationSettingsChanged();
    void nextRotationTimeChanged();
    void userChanged();
    // A message for the user (the shell shows it in the snack bar; the
    // command line prints it).
    void userMessage(tirn::HomeController::MessageKind kind, const QString& title,
                     const QString& text);

  private:
    struct Impl;
    friend struct Impl;
    std::unique_ptr<Impl> d_;

    // Observable state (the Impl's modules set it through these members).
    VpnStage vpnState_ = VpnStage::disconnected;
    bool isDisconnecting_ = false;
    bool isSwitchingServer_ = false;
    bool rotationInProgress_ = false;
    QDateTime connectedAt_;
    qint64 connectedSeconds_ = 0;
    QString publicIp_;
    QString currentProtocolLabel_;
    QList<Server> servers_;
    bool serversLoading_ = false;
    std::optional<Server> selectedServer_;
    bool protocolChoicesLoading_ = false;
    bool multiHopActive_ = false;
    bool multiHopRunning_ = false;
    int currentHop_ = 0;
    QDateTime nextRotationAt_;
};

}  // namespace tirn
