// The OpenVPN engine: finds the VPN core (vpncore.exe, an OpenVPN 2 program
// outside this system), checks it and the network adapter once, writes the
// hardened configuration and the credentials file, asks the service to start
// the core (or starts it itself when the service is not running), follows
// the connection through the core's management interface and, for a core it
// launched, the core's output, and tears everything down on stop.
//
// Every start request has a generation. A stop makes the running start
// stale: after each of its waits the start checks that it is still current
// and otherwise ends without starting the core or publishing stages, and the
// stop waits for it before it sends STOP, so a tunnel never comes up after
// the user pressed disconnect.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include "service/openvpn_hardening.h"
#include "service/openvpn_management_client.h"
#include "service/vpn_engine.h"

namespace tirn {

// The waits of a start and a stop; tests use short ones.
struct OpenVpnEngineTimings {
    ManagementTimings management;
    HardeningTimings hardening;
    std::chrono::milliseconds postConnectFirst{2000};   // before the DNS hardening
    std::chrono::milliseconds postConnectSecond{3000};  // before the diagnostic
    std::chrono::milliseconds setupTimeout{90000};
    std::chrono::milliseconds earlyExitWatch{3000};  // a direct core that dies at once
    std::chrono::milliseconds sigtermWait{300};
    std::chrono::milliseconds directStopWait{2000};
    std::chrono::milliseconds strayCoreWait{500};
    std::chrono::milliseconds driverInstallWait{2000};
    std::chrono::milliseconds statusInterval{1000};
};

class WindowsVpnEngine : public VpnEngine, private ManagementLineSink {
    Q_OBJECT
  public:
    explicit WindowsVpnEngine(ServiceCommandFn send = {}, QObject* parent = nullptr);
    ~WindowsVpnEngine() override;

    static WindowsVpnEngine& instance();

    QCoro::Task<> initialize() override;
    QCoro::Task<> startVpn(VpnConfig config) override;
    QCoro::Task<> stopVpn() override;

    QCoro::Task<std::optional<QString>> setIpv6OutBlocked(bool on);
    QCoro::Task<std::optional<QString>> setDnsLock(bool on, QString ports);
    QCoro::Task<> cleanupStaleGuards();

    void setTimings(const OpenVpnEngineTimings& timings);

    // Where the files live: C:\ProgramData\TirnVPN, or a per-user folder.
    QString configFolder();
    QString configFilePath() { return configFolder() + QStringLiteral("/current.ovpn"); }
    QString credentialsFilePath() { return configFolder() + QStringLiteral("/auth.txt"); }
    // The first existing core of the fixed list, else `where vpncore.exe`.
    QCoro::Task<std::optional<QString>> findCore();
    // The Windows form of the fixed list (mapped through the folder seam).
    static QStringList coreCandidates();
    int managementPort() const { return managementPort_; }
    bool hasDirectCore() const { return core_ != nullptr; }
    // Clean-ups and post-connect hardening still running in the background
    // (the engine must outlive them; tests wait for this to reach 0).
    int backgroundTasks() const { return *background_; }
    QStringList pushedDnsServers() { return mgmt_.lines().pushedDnsServers(); }

  signals:
    void startEnded();
    void stopEnded();
    void cleanupEnded();

  private:
    // ManagementLineSink
    QString currentStage() const override { return stage().value_or(QString()); }
    void publishStage(const QString& name) override { updateStage(name); }
    void sendCommand(const QString& command) override { mgmt_.sendCommand(command); }
    void tunnelUp() override { connectedAt_ = QDateTime::currentDateTime(); }
    void schedulePostConnect() override;
    void tunnelExiting() override { stopStatusTimer(); }

    void updateStage(const QString& name) { VpnEngine::updateStage(name, log::tirn); }
    bool isCurrent(quint64 generation) const { return generation == generation_; }

    QCoro::Task<> runStart(VpnConfig config, quint64 generation);
    QCoro::Task<> stopCore();
    QCoro::Task<bool> isServiceRunning();
    QCoro::Task<> ensureNetworkDriver();
    QString writeConfigFile(const VpnConfig& config);
    QCoro::Task<bool> launchDirect(const QString& core, const QString& config, quint64 generation);
    void parseVpnOutput(const QString& text);
    void onCoreExit();
    QCoro::Task<> postConnect(quint64 generation);
    QCoro::Task<> hardenDns();  // as soon as a launched core reports it is up
    QCoro::Task<> cleanupAfterStop();
    QCoro::Task<> cleanupAfterCoreExit();
    void cleanupFiles();
    void armSetupTimeout();
    void startStatusTimer();
    void stopStatusTimer();
    void publishStatus();

    // Counts a background task for as long as its coroutine frame lives.
    struct BackgroundTask {
        explicit BackgroundTask(std::shared_ptr<int> count) : count_(std::move(count)) {
            ++*count_;
        }
        ~BackgroundTask() { --*count_; }
        BackgroundTask(const BackgroundTask&) = delete;
        BackgroundTask& operator=(const BackgroundTask&) = delete;
        std::shared_ptr<int> count_;
    };

    std::shared_ptr<int> background_ = std::make_shared<int>(0);
    ServiceCommandFn send_;
    OpenVpnHardening hardening_;
    OpenVpnManagementClient mgmt_;
    OpenVpnEngineTimings timings_;

    quint64 generation_ = 0;
    bool starting_ = false;
    int stopsRunning_ = 0;
    bool cleanupRunning_ = false;
    bool coreVerified_ = false;
    bool driverEnsured_ = false;
    std::optional<QString> configFolder_;
    int managementPort_ = 0;
    QPointer<QProcess> core_;
    QStringDecoder coreStdout_{QStringDecoder::Utf8};
    QStringDecoder coreStderr_{QStringDecoder::Utf8};
    QTimer setupTimeout_;
    QTimer statusTimer_;
    std::optional<QDateTime> connectedAt_;
};

}  // namespace tirn
