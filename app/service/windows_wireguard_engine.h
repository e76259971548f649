// The WireGuard engine: WireGuard for Windows runs the tunnel as the service
// "WireGuardTunnel$TirnVPN" with the adapter "TirnVPN". The engine turns the
// server's configuration into a hardened WireGuard file, makes sure
// WireGuard is there (installing it once), brings the tunnel service up by
// the cheapest way that works (the user's own service control, the
// privileged service, an elevated script), watches it, publishes stages and
// traffic samples, and switches servers fast by restarting the tunnel with a
// new configuration. It also carries the firewall kill switch's operations,
// which the unified engine uses for every protocol.
//
// Private keys stay private: the configuration goes to the privileged
// service in a file only this user (and the system) can read; the service
// checks it and writes its own copy into WireGuard's folder, which keeps its
// default rights (SYSTEM and administrators only). A configuration that
// fails the shared check (scripts, routing tables, unknown keys) is refused
// here first, and nothing is installed.
//
// Operations run one after another on the engine's queue: a start (a server
// switch when a tunnel is up), a stop, the stop after the tunnel dropped,
// the kill-switch changes. A tunnel that runs is only "authenticating" until
// WireGuard reports a handshake with the server; without one in time it is
// taken down and the start fails. A stop cancels the start it follows; the start
// checks its token after every await and ends without sending anything
// more. The connect paths live in windows_wireguard_engine_connect.cpp,
// WireGuard's installation in wireguard_installation, the kill switch's ways
// in wireguard_kill_switch.
#pragma once

#include <QDateTime>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include "service/vpn_engine.h"
#include "service/wireguard_installation.h"
#include "service/wireguard_kill_switch.h"
#include "service/wireguard_tunnel_control.h"
#include "utils/cancellation.h"
#include "utils/job_queue.h"
#include "utils/task_scope.h"

namespace tirn {

class PreferenceStore;

// Every wait of the engine, in one record: tests and benchmarks shorten them.
struct WireguardEngineTimings {
    // How often the tunnel is looked at while waiting for it.
    std::chrono::milliseconds tunnelPoll{100};
    // How long each way waits for the tunnel to come up.
    std::chrono::milliseconds viaServiceLimit{10000};
    std::chrono::milliseconds servicePipeLimit{12000};
    std::chrono::milliseconds elevatedLimit{12000};
    std::chrono::milliseconds switchLimit{8000};
    // How long a running tunnel waits for its first handshake with the
    // server before it is taken down. Longer than the controller's 20 s
    // automatic-fallback step, so in automatic mode that step decides; on
    // its own it gives WireGuard five handshake attempts (one every 5 s).
    std::chrono::milliseconds handshakeLimit{25000};
    // Each `wg show` asked while waiting for the handshake.
    std::chrono::milliseconds wgShowLimit{5000};
    // "sc start" answering that the service cannot take controls yet.
    int startRetries = 30;
    int switchStartRetries = 20;
    std::chrono::milliseconds startRetryGap{100};
    // How many looks (tunnelPoll apart) for the tunnel going down.
    int stopChecks = 60;
    int uninstallChecks = 30;
    int switchStopChecks = 20;
    // Tools and requests.
    std::chrono::milliseconds scLimit{8000};
    std::chrono::milliseconds scQueryLimit{5000};
    // Installing, switching or removing the tunnel takes the service a few
    // seconds of its own.
    std::chrono::milliseconds tunnelRequestTimeout{15000};
    std::chrono::milliseconds elevatedRunLimit{90000};
    std::chrono::milliseconds tunnelIpsLimit{10000};
    wireguard::InstallTimings install;
    wireguard::KillSwitchTimings killSwitch;
    // Monitors.
    std::chrono::milliseconds statusInterval{1000};
    std::chrono::milliseconds monitorInterval{5000};
    // Fixed: after the elevated script, before its log is read.
    std::chrono::milliseconds elevatedLogPause{2000};
};

class WindowsWireguardEngine : public VpnEngine {
    Q_OBJECT
  public:
    // What the engine reaches outside itself; the defaults are the real
    // service pipe (with its PowerShell fall-back) and the OS's interfaces.
    struct Links {
        wireguard::WireguardSendFn send;
        wireguard::TunnelProbe probe;
    };

    explicit WindowsWireguardEngine(PreferenceStore& store, Links links = {},
                                    QObject* parent = nullptr);
    ~WindowsWireguardEngine() override;

    QCoro::Task<> initialize() override;
    // `options.killSwitch`: the kill switch is armed once the tunnel is up,
    // and held when the tunnel ends (a drop, a failed start while blocking).
    QCoro::Task<StartResult> startVpn(VpnConfig config, StartOptions options = {}) override;
    // `options.keepKillSwitch`: "kill_switch_active" instead of "disconnected".
    QCoro::Task<> stopVpn(StopOptions options = {}) override;
    QCoro::Task<> idle() override;

    // The kill switch (for every protocol). Arming always asks the firewall
    // again: the stored "armed" flag is only a hint, since the service
    // disarms whenever it stops.
    QCoro::Task<bool> enableKillSwitch();
    // Always tries, whatever the flag says.
    QCoro::Task<bool> disableKillSwitch();
    // The user changed the preference.
    QCoro::Task<> updateKillSwitch(bool on);
    // The kill switch holds traffic while no tunnel runs.
    bool isKillSwitchBlocking() const;
    // The service's allow-list; the reply, or none.
    QCoro::Task<std::optional<QString>> allowServerThroughKillSwitch(QStringList servers,
                                                                     QStringList tunnels);
    // The IPv4 addresses of the local tunnel adapters.
    QCoro::Task<QStringList> tunnelLocalIps();

    void setTimings(const WireguardEngineTimings& timings);
    bool tunnelActive() const { return shared_->probe.active(); }
    bool killSwitchPreference() const { return killSwitchPreference_; }
    bool monitoring() const { return monitor_.isActive(); }

  private:
    // What the coroutines below share with the engine; they hold it, not the
    // engine, across their waits.
    struct Shared {
        wireguard::WireguardSendFn send;
        wireguard::TunnelProbe probe;
        WireguardEngineTimings timings;
        std::shared_ptr<wireguard::WireguardInstallation> installation;
    };
    struct StartRequest {
        CancelSource cancel;
        bool ended = false;
        StartResult result = StartResult::cancelled;
    };
    enum class Outcome { connected, failed, cancelled };

    void updateStage(VpnStage s) { VpnEngine::updateStage(s, log::wg); }
    VpnStage currentStage() const { return stage().value_or(VpnStage::disconnected); }

    // Jobs of the queue.
    QCoro::Task<> initializeJob(CancelToken alive);
    QCoro::Task<> runStart(VpnConfig config, StartOptions options,
                           std::shared_ptr<StartRequest> request, CancelToken alive);
    QCoro::Task<Outcome> startSteps(VpnConfig config, CancelToken cancel);
    QCoro::Task<> stopJob(bool keepKillSwitch, CancelToken alive);
    QCoro::Task<> droppedJob(bool keepKillSwitch, CancelToken alive);
    QCoro::Task<> armJob(std::shared_ptr<bool> done, CancelToken alive);
    QCoro::Task<> disarmJob(std::shared_ptr<bool> done, CancelToken alive);
    QCoro::Task<> updateKillSwitchJob(bool on, CancelToken alive);

    // Steps shared by the jobs.
    QCoro::Task<Outcome> confirmHandshake(CancelToken cancel);
    QCoro::Task<bool> finishConnect(CancelToken cancel);
    QCoro::Task<> stopTunnel(bool keepKillSwitch, CancelToken cancel);
    QCoro::Task<> disconnectTunnelOnly(CancelToken cancel);
    QCoro::Task<bool> arm(CancelToken cancel);
    QCoro::Task<bool> disarm(CancelToken cancel);
    QCoro::Task<> applyKillSwitchAfterConnect(bool preference, CancelToken cancel);
    QCoro::Task<> restoreKillSwitchHold(CancelToken cancel);

    // The ways to bring the tunnel up (windows_wireguard_engine_connect.cpp).
    static QCoro::Task<bool> connectViaService(std::shared_ptr<Shared> s, QString text,
                                               CancelToken cancel);
    static QCoro::Task<bool> connectViaServicePipe(std::shared_ptr<Shared> s, QString text,
                                                   CancelToken cancel);
    static QCoro::Task<bool> connectElevated(std::shared_ptr<Shared> s, QString text,
                                             CancelToken cancel);
    static QCoro::Task<bool> switchTunnel(std::shared_ptr<Shared> s, QString text,
                                          CancelToken cancel);
    static QCoro::Task<bool> switchViaService(std::shared_ptr<Shared> s, QString text,
                                              CancelToken cancel);
    static QCoro::Task<bool> startTunnelService(std::shared_ptr<Shared> s, int retries,
                                                const char* logPrefix, CancelToken cancel);

    void setBlocking(bool on);
    void setArmed(bool on);
    void startMonitors();
    void stopMonitors();
    void publishStatus();
    void checkConnection();

    PreferenceStore& store_;
    std::shared_ptr<Shared> shared_;
    JobQueue queue_{log::wg};
    TaskScope background_{log::wg};
    std::shared_ptr<StartRequest> start_;  // the start accepted last

    bool killSwitchPreference_ = false;
    bool blocking_ = false;
    std::optional<QDateTime> connectedSince_;
    platform::InterfaceCounters traffic_;
    QTimer statusTimer_;
    QTimer monitor_;
};

}  // namespace tirn
