#include "service/windows_vpn_engine.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include "model/vpn_stage.h"
#include "platform/fixed_folders.h"
#include "platform/private_file.h"
#include "platform/process_runner.h"
#include "service/openvpn_config_writer.h"
#include "service/service_command_link.h"
#include "utils/app_log.h"

namespace tirn {

namespace {

using namespace std::chrono_literals;

const QString kAdapterCheck = QStringLiteral(
    "Get-NetAdapter | Where-Object { $_.InterfaceDescription -like '*ovpn-dco*' -or "
    "$_.InterfaceDescription -like '*TAP*' -or $_.InterfaceDescription -like '*OpenVPN*' } | "
    "Select-Object -ExpandProperty InterfaceDescription");

// Where the core may be, in the order tried ("%P" is the program folder).
// The folder that holds the application's asset files is "data\assets".
constexpr const char* kCoreLocations[] = {
    "%P\\openvpn\\vpncore.exe",
    "%P\\data\\assets\\openvpn\\vpncore.exe",
    "%P\\Resources\\vpncore.exe",
    "C:\\Program Files\\TirnVPN\\openvpn\\vpncore.exe",
    "C:\\Program Files\\OpenVPN\\bin\\openvpn.exe",
    "C:\\Program Files (x86)\\OpenVPN\\bin\\openvpn.exe",
};

QString boolText(bool b) {
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

ServiceCommandFn defaultTransport() {
    return [](QString command) { return OpenVpnServiceLink::sendServiceCommand(command); };
}

QCoro::Task<ProcessResult> taskkillCore() {
    const QStringList arguments = {QStringLiteral("/F"), QStringLiteral("/IM"),
                                   QStringLiteral("vpncore.exe")};
    co_return co_await runSilent(QStringLiteral("taskkill"), arguments, 5s);
}

}  // namespace

WindowsVpnEngine::WindowsVpnEngine(ServiceCommandFn send, QObject* parent)
    : VpnEngine(parent),
      send_(send ? std::move(send) : defaultTransport()),
      hardening_(send_),
      mgmt_(
          *this,
          [this] {
              // Not while a stop is under way, nor once nothing runs.
              return stopsRunning_ == 0 &&
                     (core_ != nullptr || currentStage() != stage::disconnected);
          },
          this) {
    setInitialStage(stage::disconnected);
    // A core that ends before its management interface is reached (a
    // refused password ends it within a second) would otherwise leave the
    // start "connecting" until the setup time-out.
    mgmt_.setCoreAliveCheck([this]() -> QCoro::Task<bool> {
        if (core_) co_return core_->state() != QProcess::NotRunning;
        std::optional<QString> status = co_await send_(QStringLiteral("STATUS"));
        co_return !status || !status->startsWith(QLatin1String("STOPPED"));
    });
    setupTimeout_.setSingleShot(true);
    connect(&setupTimeout_, &QTimer::timeout, this, [this] {
        const QString s = currentStage();
        if (s == stage::connecting || s == stage::prepare || s == stage::authenticating) {
            log::tirn(QStringLiteral("Connection timeout"));
            stopVpn();
        }
    });
    connect(&statusTimer_, &QTimer::timeout, this, &WindowsVpnEngine::publishStatus);
}

WindowsVpnEngine::~WindowsVpnEngine() {
    if (core_) {
        core_->disconnect(this);
        core_->kill();
    }
}

WindowsVpnEngine& WindowsVpnEngine::instance() {
    static WindowsVpnEngine* engine = new WindowsVpnEngine();
    return *engine;
}

void WindowsVpnEngine::setTimings(const OpenVpnEngineTimings& timings) {
    timings_ = timings;
    mgmt_.setTimings(timings.management);
    hardening_ = OpenVpnHardening(send_, timings.hardening);
}

QCoro::Task<bool> WindowsVpnEngine::isServiceRunning() {
    const QStringList arguments = {QStringLiteral("query"), QStringLiteral("TirnVPNService")};
    ProcessResult r = co_await runSilent(QStringLiteral("sc"), arguments, 5s);
    co_return r.exitCode != -1 && r.stdoutText.contains(QLatin1String("RUNNING"));
}

QStringList WindowsVpnEngine::coreCandidates() {
    QStringList paths;
    const QString program = folders::programFolder();
    for (const char* location : kCoreLocations)
        paths << folders::native(QString::fromLatin1(location).replace("%P", program));
    return paths;
}

QCoro::Task<std::optional<QString>> WindowsVpnEngine::findCore() {
    for (const QString& path : coreCandidates())
        if (QFileInfo(path).isFile()) co_return path;
    const QStringList arguments = {QStringLiteral("vpncore.exe")};
    ProcessResult r = co_await runSilent(QStringLiteral("where"), arguments);
    if (r.exitCode == 0) {
        const QString first = r.stdoutText.split('\n').value(0).trimmed();
        if (!first.isEmpty() && QFileInfo(first).isFile()) co_return first;
    }
    co_return std::nullopt;
}

QString WindowsVpnEngine::configFolder() {
    if (configFolder_) return *configFolder_;
    QString folder = folders::native(QStringLiteral("C:\\ProgramData\\TirnVPN"));
    if (!QDir().mkpath(folder)) {
        folder = QDir(folders::appSupport()).filePath(QStringLiteral("vpn_configs"));
        QDir().mkpath(folder);
    }
    configFolder_ = folder;
    return folder;
}

QCoro::Task<> WindowsVpnEngine::initialize() {
    bool service = co_await isServiceRunning();
    log::tirn(QStringLiteral("Service running: ") + boolText(service));
    std::optional<QString> core = co_await findCore();
    log::tirn(QStringLiteral("VPN core found: ") + boolText(core.has_value()));
    if (core) co_await ensureNetworkDriver();
}

QCoro::Task<> WindowsVpnEngine::ensureNetworkDriver() {
    try {
        ProcessResult r = co_await runPowerShell(kAdapterCheck, 10s);
        QString output = r.stdoutText;
        if (r.timedOut()) {
            log::tirn(QStringLiteral("Adapter check timed out, assuming driver exists"));
            output = QStringLiteral("ovpn-dco");
        }
        log::tirn(QStringLiteral("Existing adapters: ") + output);
        if (output.contains(QLatin1String("ovpn-dco")) ||
            output.contains(QLatin1String("OpenVPN Data Channel")) ||
            output.contains(QLatin1String("TAP"))) {
            log::tirn(QStringLiteral("Network adapter already installed"));
            co_return;
        }
        log::tirn(QStringLiteral("No VPN adapter found, requesting install via service..."));
        if (co_await isServiceRunning()) {
            std::optional<QString> reply = co_await send_(QStringLiteral("INSTALL_DRIVER"));
            if (reply && reply->contains(QLatin1String("OK"))) {
                log::tirn(QStringLiteral("Driver installed via service"));
                co_await QCoro::sleepFor(timings_.driverInstallWait);
                co_return;
            }
            log::tirn(QStringLiteral("Service driver install response: ") +
                      reply.value_or(QStringLiteral("none")));
        }
        log::tirn(QStringLiteral(
            "Could not install driver — VPN may still work if the driver was installed by the "
            "installer"));
    } catch (const std::exception& e) {
        log::tirn(QStringLiteral("Driver check error: ") + QString::fromUtf8(e.what()) +
                  QStringLiteral(" — continuing anyway"));
    }
}

QString WindowsVpnEngine::writeConfigFile(const VpnConfig& config) {
    const QString folder = configFolder();
    const QString credentials = folder + QStringLiteral("/auth.txt");
    managementPort_ = int(QRandomGenerator::global()->bounded(11000, 16000));
    OpenVpnConfigFile file =
        buildOpenVpnConfig(config, QDir::toNativeSeparators(credentials), managementPort_);
    if (file.hasCredentials) {
        // Private before the password goes in; the core reads it in clear.
        QByteArray content = config.username.toUtf8() + '\n' + config.password.toUtf8() + '\n';
        const bool written = platform::write_private_file(
            std::filesystem::path(credentials.toStdU16String()),
            std::string_view(content.constData(), size_t(content.size())));
        content.fill('\0');
        if (!written) throw std::runtime_error("cannot write the credentials file");
    }
    const QString path = configFilePath();
    QFile out(path);
    const QByteArray text = file.text.toUtf8();
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size())
        throw std::runtime_error(("cannot write " + path + ": " + out.errorString()).toStdString());
    out.close();
    log::tirn(QStringLiteral("Config written: ") + QString::number(file.lineCount) +
              QStringLiteral(" lines, proto=") + file.protocol + QStringLiteral(", auth=") +
              (file.hasCredentials ? QStringLiteral("file") : QStringLiteral("none")) +
              QStringLiteral(", driver=") +
              (file.customDriver ? QStringLiteral("custom") : QStringLiteral("dco")));
    return path;
}

QCoro::Task<> WindowsVpnEngine::startVpn(VpnConfig config) {
    if (starting_) co_return;  // dropped, not queued
    starting_ = true;
    const quint64 generation = ++generation_;
    QPointer<WindowsVpnEngine> self(this);
    co_await runStart(std::move(config), generation);
    if (!self) co_return;
    starting_ = false;
    emit startEnded();
}

QCoro::Task<> WindowsVpnEngine::runStart(VpnConfig config, quint64 generation) {
    // 1. This request's time and credentials.
    mgmt_.lines().beginStart(QDateTime::currentSecsSinceEpoch(), config.username, config.password);
    try {
        while (stopsRunning_ > 0)
            co_await qCoro(this, &WindowsVpnEngine::stopEnded);
        if (!isCurrent(generation)) co_return;
        // 2. An old direct core goes first; the last stop's clean-up must end.
        if (core_) co_await stopCore();
        if (cleanupRunning_) co_await qCoro(this, &WindowsVpnEngine::cleanupEnded);
        if (!isCurrent(generation)) co_return;

        // 3 to 7. Files, core and driver.
        updateStage(stage::prepare);
        std::optional<QString> core = co_await findCore();
        if (!isCurrent(generation)) co_return;
        if (!core) {
            log::tirn(QStringLiteral("VPN core binary not found"));
            updateStage(stage::denied);
            co_return;
        }
        log::tirn(QStringLiteral("Using VPN core at: ") + *core);
        const QString coreFolder = QFileInfo(*core).absolutePath();
        if (!coreVerified_) {
            const QStringList arguments = {QStringLiteral("--version")};
            ProcessResult r = co_await runSilentIn(*core, arguments, coreFolder, 10s);
            if (!isCurrent(generation)) co_return;
            if (r.timedOut()) {
                log::tirn(QStringLiteral("Binary check timed out — continuing anyway"));
            } else {
                log::tirn(QStringLiteral("VPN core version: ") + QString::number(r.exitCode));
                const bool unknown = r.stderrText.contains(QLatin1String("not found")) ||
                                     r.stderrText.contains(QLatin1String("not recognized"));
                QString failure;
                if (r.exitCode == -1 && r.stderrText.startsWith(QLatin1String("Failed to start")))
                    failure = r.stderrText;
                else if (r.exitCode != 0 && r.exitCode != 1 && unknown)
                    failure = QStringLiteral("Binary not executable");
                if (!failure.isEmpty()) {
                    log::tirn(QStringLiteral("Binary check failed: ") + failure);
                    updateStage(stage::denied);
                    co_return;
                }
                coreVerified_ = true;
            }
        }
        if (!driverEnsured_) {
            co_await ensureNetworkDriver();
            driverEnsured_ = true;
            if (!isCurrent(generation)) co_return;
        }

        // 8. The configuration (and credentials) file.
        const QString configPath = writeConfigFile(config);
        log::tirn(QStringLiteral("Config written to: ") + configPath);

        // 9 to 11.
        updateStage(stage::connecting);
        ProcessResult killed = co_await taskkillCore();
        if (killed.exitCode == 0) co_await QCoro::sleepFor(timings_.strayCoreWait);
        if (!isCurrent(generation)) co_return;
        co_await send_(QStringLiteral("BLOCK_IPV6_OUT"));
        if (!isCurrent(generation)) co_return;

        // 12. Through the service.
        if (co_await isServiceRunning()) {
            if (!isCurrent(generation)) co_return;
            log::tirn(QStringLiteral("Starting VPN via service..."));
            std::optional<QString> reply =
                co_await send_(QStringLiteral("START|") + *core + '|' + configPath + '|' +
                               QString::number(managementPort_));
            if (reply && reply->contains(QLatin1String("OK"))) {
                log::tirn(QStringLiteral("VPN started via service"));
                // A stop that came in meanwhile sends STOP after this returns.
                if (!isCurrent(generation)) co_return;
                co_await mgmt_.connectToManagementInterface(managementPort_);
                if (!isCurrent(generation)) co_return;
                if (mgmt_.coreEndedBeforeConnect()) {
                    updateStage(stage::denied);
                    cleanupFiles();  // no core reads them now
                    co_return;
                }
                startStatusTimer();
                armSetupTimeout();
                co_return;
            }
            log::tirn(QStringLiteral("Service start failed: ") +
                      reply.value_or(QStringLiteral("none")));
        }
        if (!isCurrent(generation)) co_return;

        // 13. Directly.
        if (!co_await launchDirect(*core, configPath, generation)) co_return;
        // 14.
        if (isCurrent(generation)) armSetupTimeout();
    } catch (const std::exception& e) {
        log::tirn(QStringLiteral("startVpn error: ") + QString::fromUtf8(e.what()) + '\n');
        if (isCurrent(generation)) updateStage(stage::denied);
    }
}

QCoro::Task<bool> WindowsVpnEngine::launchDirect(const QString& core, const QString& config,
                                                 quint64 generation) {
    log::tirn(QStringLiteral("Starting VPN directly (app has admin privileges)..."));
    auto* process = new QProcess(this);
    process->setWorkingDirectory(QFileInfo(core).absolutePath());
    coreStdout_.resetState();
    coreStderr_.resetState();
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
        QString text = coreStdout_.decode(process->readAllStandardOutput());
        log::coreOut(text);
        parseVpnOutput(text);
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process] {
        QString text = coreStderr_.decode(process->readAllStandardError());
        log::coreErr(text);
        parseVpnOutput(text);
    });
    const QStringList arguments = {QStringLiteral("--config"), config};
    process->start(core, arguments);
    core_ = process;
    co_await QCoro::sleepFor(timings_.earlyExitWatch);
    if (process->state() == QProcess::NotRunning) {
        const QString code = process->error() == QProcess::FailedToStart
                                 ? process->errorString()
                                 : QString::number(process->exitCode());
        log::tirn(QStringLiteral("Direct launch exited early with code: ") + code);
        core_ = nullptr;
        process->deleteLater();
        if (isCurrent(generation)) updateStage(stage::denied);
        cleanupFiles();  // no core reads them now
        co_return false;
    }
    connect(process, &QProcess::finished, this, [this, process](int exitCode) {
        log::tirn(QStringLiteral("Process exited: ") + QString::number(exitCode));
        if (core_ == process) onCoreExit();
        process->deleteLater();
    });
    if (!isCurrent(generation)) co_return false;  // the stop ends the core
    co_await mgmt_.connectToManagementInterface(managementPort_);
    if (!isCurrent(generation)) co_return false;
    startStatusTimer();
    co_return true;
}

void WindowsVpnEngine::parseVpnOutput(const QString& text) {
    const QString lower = text.toLower();
    auto has = [&lower](const char* marker) { return lower.contains(QLatin1String(marker)); };
    if (has("initialization sequence completed")) {
        connectedAt_ = QDateTime::currentDateTime();
        updateStage(stage::connected);
        startStatusTimer();
        hardenDns();
    } else if (has("connecting to") || has("tcp/udp: preserving recently used remote address") ||
               has("socket_flags:")) {
        if (currentStage() != stage::connected) updateStage(stage::connecting);
    } else if (has("auth_failed") || has("authentication failed")) {
        updateStage(stage::denied);
    } else if (has("reconnecting")) {
        updateStage(stage::reconnect);
    } else if (has("tcp/udp: closing socket") || has("sigterm") || has("process exiting") ||
               has("exiting due to fatal error")) {
        stopStatusTimer();
        updateStage(stage::disconnected);
    } else if (has("peer connection initiated") || has("tls: initial packet") || has("verify ok")) {
        if (currentStage() != stage::connected) updateStage(stage::authenticating);
    } else if (has("cannot open tun") || has("error opening") || has("permission denied") ||
               has("access is denied") ||
               has("all tap-windows adapters on this system are currently in use")) {
        log::tirn(QStringLiteral("Elevation needed: ") + text);
    }
    if (has("netsh") && has("command failed"))
        log::tirn(QStringLiteral("NETSH command failed — elevation required"));
    if (has("createfile failed") && has("access is denied"))
        log::tirn(QStringLiteral("DCO device access denied — elevation required"));
    if (text.contains(QLatin1String("PUSH: Received control message:")) ||
        text.contains(QLatin1String("PUSH_REPLY"))) {
        QStringList servers = ManagementLineHandler::dnsServersIn(text);
        if (!servers.isEmpty()) {
            mgmt_.lines().setPushedDnsServers(servers);
            log::tirn(QStringLiteral("DNS servers from VPN: ") +
                      servers.join(QStringLiteral(", ")));
        }
    }
}

void WindowsVpnEngine::onCoreExit() {
    core_ = nullptr;
    mgmt_.disconnectMgmt();
    stopStatusTimer();
    mgmt_.lines().clearPostConnect();
    cleanupAfterCoreExit();
}

QCoro::Task<> WindowsVpnEngine::cleanupAfterCoreExit() {
    BackgroundTask running(background_);
    mgmt_.lines().setPushedDnsServers({});
    co_await hardening_.restoreDns();
    co_await hardening_.restoreIpv6OnPhysicalAdapters();
    if (currentStage() != stage::disconnected) updateStage(stage::disconnected);
    cleanupFiles();
}

QCoro::Task<> WindowsVpnEngine::hardenDns() {
    BackgroundTask running(background_);
    co_await hardening_.setVpnDns();
}

void WindowsVpnEngine::schedulePostConnect() {
    postConnect(generation_);
}

QCoro::Task<> WindowsVpnEngine::postConnect(quint64 generation) {
    BackgroundTask running(background_);
    QPointer<WindowsVpnEngine> self(this);
    co_await QCoro::sleepFor(timings_.postConnectFirst);
    if (!self || !isCurrent(generation)) co_return;
    co_await hardening_.setVpnDns();
    if (!self || !isCurrent(generation)) co_return;
    co_await QCoro::sleepFor(timings_.postConnectSecond);
    if (!self || !isCurrent(generation)) co_return;
    co_await hardening_.runPostConnectDiagnostic();
}

QCoro::Task<> WindowsVpnEngine::stopVpn() {
    ++generation_;  // any start in flight is now stale
    ++stopsRunning_;
    QPointer<WindowsVpnEngine> self(this);
    setupTimeout_.stop();
    stopStatusTimer();
    if (starting_) co_await qCoro(this, &WindowsVpnEngine::startEnded);
    if (!self) co_return;
    co_await stopCore();
    if (!self) co_return;
    --stopsRunning_;
    emit stopEnded();
}

QCoro::Task<> WindowsVpnEngine::stopCore() {
    QPointer<WindowsVpnEngine> self(this);
    // 1 to 3.
    setupTimeout_.stop();
    stopStatusTimer();
    if (mgmt_.isConnected()) {
        mgmt_.sendCommand(QStringLiteral("signal SIGTERM"));
        co_await QCoro::sleepFor(timings_.sigtermWait);
        if (!self) co_return;
    }
    mgmt_.disconnectMgmt();
    mgmt_.lines().clearPostConnect();
    // 4. A core this application launched.
    if (core_) {
        QPointer<QProcess> process = core_;
        process->terminate();
        co_await QCoro::sleepFor(timings_.directStopWait);
        if (!self) co_return;
        if (core_ && core_ == process) {
            process->kill();
            core_ = nullptr;
        }
    }
    // 5 to 7.
    co_await send_(QStringLiteral("STOP"));
    co_await taskkillCore();
    if (!self) co_return;
    updateStage(stage::disconnected);
    // 8. In the background; the next start waits for it.
    cleanupAfterStop();
}

QCoro::Task<> WindowsVpnEngine::cleanupAfterStop() {
    BackgroundTask running(background_);
    cleanupRunning_ = true;
    try {
        co_await hardening_.restoreDns();
        co_await hardening_.restoreIpv6OnPhysicalAdapters();
    } catch (...) {
    }
    cleanupFiles();
    cleanupRunning_ = false;
    emit cleanupEnded();
}

void WindowsVpnEngine::cleanupFiles() {
    QFile::remove(configFilePath());
    QFile::remove(credentialsFilePath());
}

void WindowsVpnEngine::armSetupTimeout() {
    setupTimeout_.start(timings_.setupTimeout);
}

void WindowsVpnEngine::startStatusTimer() {
    statusTimer_.start(timings_.statusInterval);
}

void WindowsVpnEngine::stopStatusTimer() {
    statusTimer_.stop();
    connectedAt_.reset();
}

void WindowsVpnEngine::publishStatus() {
    if (!connectedAt_) return;
    const auto elapsed = std::chrono::seconds(connectedAt_->secsTo(QDateTime::currentDateTime()));
    emit statusChanged(VpnStatus{VpnStatus::formatDuration(elapsed), QString(),
                                 VpnStatus::formatBytes(mgmt_.lines().bytesIn()),
                                 VpnStatus::formatBytes(mgmt_.lines().bytesOut())});
}

QCoro::Task<std::optional<QString>> WindowsVpnEngine::setIpv6OutBlocked(bool on) {
    co_return co_await hardening_.setIpv6OutBlocked(on);
}

QCoro::Task<std::optional<QString>> WindowsVpnEngine::setDnsLock(bool on, QString ports) {
    co_return co_await hardening_.setDnsLock(on, ports);
}

QCoro::Task<> WindowsVpnEngine::cleanupStaleGuards() {
    co_await hardening_.cleanupStaleGuards();
}

}  // namespace tirn
