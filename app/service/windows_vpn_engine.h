// The OpenVPN engine: finds the VPN core (vpncore.exe, an OpenVPN 2 program
// outside this system), checks it and the network adapter once, writes the
// hardened configuration and the credentials file, asks the service to start
// the core (or starts it itself when the service is not running), follows
// the connection through the core's management interface and, for a core it
// launched, the core's output, and tears everything down on stop.
//
// Operations run one after another on the engine's queue: a start, the stop
// with the clean-up queued right behind it, the clean-up after a launched
// core ended by itself. A stop cancels the start it follows; the start checks
// its token after every await and ends without sending anything more, so no
// START reaches the service after the user pressed disconnect, and the next
// start's BLOCK_IPV6_OUT always follows the last clean-up's UNBLOCK_IPV6_OUT.
// The files (openvpn_engine_files), the core's location and version check
// (openvpn_core_locator) and the start's phases
// (windows_vpn_engine_start.cpp) live apart.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include "service/openvpn_engine_files.h"
#include "service/openvpn_hardening.h"
#include "service/openvpn_management_client.h"
#include "service/vpn_engine.h"
#include "utils/cancellation.h"
#include "utils/job_queue.h"
#include "utils/task_scope.h"

namespace tirn {

// The waits of a start and a stop; tests use short ones.
struct OpenVpnEngineTimings {
    ManagementTimings management;
    HardeningTimings hardening;
    std::chrono::milliseconds postConnectFirst{2000};   // before the DNS hardening
    std::chrono::milliseconds postConnectSecond{3000};  // before the diagnostic
    std::chrono::milliseconds setupTimeout{90000};
    std::chrono::milliseconds earlyExitWatch{3000};  // a launched core that dies at once
    std::chrono::milliseconds sigtermWait{300};
    std::chrono::milliseconds directStopWait{2000};  // at most, for a launched core to end
    std::chrono::milliseconds strayCoreWait{500};
    std::chrono::milliseconds driverInstallWait{2000};
    std::chrono::milliseconds statusInterval{1000};
    std::chrono::milliseconds coreCheckLimit{10000};
};

// The phases of a start, in order. Each returns a result: go on, handed
// over, denied or cancelled.
enum class StartPhase {
    queued,             // waiting for the operations queued before it
    stopOldCore,        // a core this application launched goes first
    locateCore,         // the fixed locations, then `where`
    verifyCore,         // once per process: the core answers --version
    checkDriver,        // once per process: an OpenVPN network adapter exists
    writeFiles,         // current.ovpn and auth.txt
    guardIpv6,          // a stray core ended; outbound IPv6 blocked
    startViaService,    // the service starts the core
    connectManagement,  // the management interface of the core the service started
    launchDirect,       // the service is not running: the core is started here
};

class WindowsVpnEngine : public VpnEngine, private ManagementLineSink {
    Q_OBJECT
  public:
    explicit WindowsVpnEngine(ServiceCommandFn send = {}, QObject* parent = nullptr);
    ~WindowsVpnEngine() override;

    static WindowsVpnEngine& instance();

    QCoro::Task<> initialize() override;
    // The kill switch is the unified engine's: `options` changes nothing here.
    QCoro::Task<StartResult> startVpn(VpnConfig config, StartOptions options = {}) override;
    // The kill switch is the unified engine's: `options` changes nothing here.
    QCoro::Task<> stopVpn(StopOptions options = {}) override;
    QCoro::Task<> idle() override;

    QCoro::Task<std::optional<QString>> setIpv6OutBlocked(bool on);
    QCoro::Task<std::optional<QString>> setDnsLock(bool on, QString ports);
    QCoro::Task<> cleanupStaleGuards();

    void setTimings(const OpenVpnEngineTimings& timings);

    QString configFolder() { return files_.folder(); }
    QString configFilePath() { return files_.configPath(); }
    QString credentialsFilePath() { return files_.credentialsPath(); }
    int managementPort() const { return managementPort_; }
    bool hasDirectCore() const { return core_ != nullptr; }
    // The phase of the start being carried out or waiting; none otherwise.
    std::optional<StartPhase> startPhase() const;
    // The setup time-out of the last start is still to fire.
    bool setupTimeoutArmed() const { return setupTimeout_.isActive(); }
    // Post-connect hardening still running in the background; it is
    // cancelled by a stop and by the engine going (tests wait for 0).
    int backgroundTasks() const { return background_.size(); }
    QStringList pushedDnsServers() const { return mgmt_.lines().pushedDnsServers(); }

  private:
    struct StartRequest {
        quint64 serial = 0;
        CancelSource cancel;
        StartPhase phase = StartPhase::queued;
        bool ended = false;
        StartResult result = StartResult::cancelled;
    };
    // What the phases of one start share.
    struct Attempt {
        VpnConfig config;
        std::shared_ptr<StartRequest> request;
        CancelToken cancel;
        QString core;
        QString configPath;
    };
    enum class PhaseResult { next, handedOver, denied, cancelled };

    // ManagementLineSink
    VpnStage currentStage() const override { return stage().value_or(VpnStage::disconnected); }
    void publishStage(VpnStage s) override { updateStage(s); }
    void sendCommand(const QString& command) override { mgmt_.sendCommand(command); }
    void tunnelUp(CoreText from) override;
    void schedulePostConnect() override;
    void tunnelExiting() override { stopStatusTimer(); }

    void updateStage(VpnStage s) { VpnEngine::updateStage(s, log::tirn); }
    static QCoro::Task<bool> isServiceRunning();
    static QCoro::Task<> ensureNetworkDriver(ServiceCommandFn send,
                                             std::chrono::milliseconds installWait,
                                             CancelToken cancel);

    // Jobs of the queue.
    QCoro::Task<> runStart(VpnConfig config, std::shared_ptr<StartRequest> request,
                           CancelToken alive);
    QCoro::Task<> stopJob(CancelToken alive);
    QCoro::Task<> cleanupAfterStop(CancelToken alive);
    QCoro::Task<> cleanupAfterCoreExit(CancelToken alive);

    // The phases of a start (windows_vpn_engine_start.cpp).
    void enterPhase(Attempt& a, StartPhase phase) { a.request->phase = phase; }
    QCoro::Task<PhaseResult> stopOldCore(Attempt& a);
    QCoro::Task<PhaseResult> locateCore(Attempt& a);
    QCoro::Task<PhaseResult> verifyCore(Attempt& a);
    QCoro::Task<PhaseResult> checkDriver(Attempt& a);
    PhaseResult writeFiles(Attempt& a);
    QCoro::Task<PhaseResult> guardIpv6(Attempt& a);
    QCoro::Task<PhaseResult> startViaService(Attempt& a);
    QCoro::Task<PhaseResult> launchDirect(Attempt& a);
    void endStart(Attempt& a, PhaseResult result);

    QCoro::Task<> stopCore(CancelToken alive);
    void onCoreFinished(QProcess* process, quint64 serial, int exitCode);
    CancelToken startToken() const { return start_ ? start_->cancel.token() : CancelToken(); }
    void armSetupTimeout();
    void startStatusTimer();
    void stopStatusTimer();
    void publishStatus();
    static QCoro::Task<> postConnect(OpenVpnHardening hardening, OpenVpnEngineTimings timings,
                                     CancelToken cancel);
    static QCoro::Task<> hardenDns(OpenVpnHardening hardening, CancelToken cancel);

    ServiceCommandFn send_;
    OpenVpnHardening hardening_;
    OpenVpnManagementClient mgmt_;
    OpenVpnEngineTimings timings_;
    OpenVpnEngineFiles files_;
    JobQueue queue_{log::tirn};
    TaskScope background_{log::tirn};

    quint64 startSerial_ = 0;
    std::shared_ptr<StartRequest> start_;  // the start accepted last
    bool coreVerified_ = false;
    bool driverEnsured_ = false;
    int managementPort_ = 0;
    QPointer<QProcess> core_;
    QStringDecoder coreStdout_{QStringDecoder::Utf8};
    QStringDecoder coreStderr_{QStringDecoder::Utf8};
    QTimer setupTimeout_;
    QTimer statusTimer_;
    std::optional<QDateTime> connectedAt_;
};

}  // namespace tirn
