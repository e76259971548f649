// The ways the WireGuard engine brings the tunnel service up, cheapest
// first, and the fast server switch. Each writes the configuration where
// its way needs it and fails when that write fails: starting the tunnel
// service on an older file would connect to the previous server and report
// it as the new one. Each checks its token after every await and, once it
// is cancelled, returns without going on.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "platform/fixed_folders.h"
#include "platform/private_file.h"
#include "protocol/service_protocol.h"
#include "service/elevation_tracker.h"
#include "service/windows_wireguard_engine.h"
#include "service/wireguard_elevated_setup.h"
#include "service/wireguard_paths.h"
#include "utils/app_log.h"

namespace tirn {

namespace {

std::filesystem::path fsPath(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// A new file readable by this user (and the system) only.
bool writePrivate(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    return platform::write_private_file(fsPath(path),
                                        std::string_view(content.constData(), content.size()));
}

bool isOk(const std::optional<QString>& reply) {
    return reply && reply->trimmed() == QLatin1String(protocol::reply::kOk);
}

}  // namespace

// "sc start", again while the service cannot take controls yet.
QCoro::Task<bool> WindowsWireguardEngine::startTunnelService(std::shared_ptr<Shared> s, int retries,
                                                             const char* logPrefix,
                                                             CancelToken cancel) {
    const WireguardEngineTimings& t = s->timings;
    const QString prefix = QLatin1String(logPrefix);
    ProcessResult started = co_await wireguard::scControl(QStringLiteral("start"), t.scLimit);
    for (int i = 0; i < retries && started.exitCode == wireguard::kScCannotAcceptControl; ++i) {
        const bool waited = co_await sleepUnlessCancelled(t.startRetryGap, cancel);
        if (!waited) co_return false;
        started = co_await wireguard::scControl(QStringLiteral("start"), t.scLimit);
    }
    if (cancel.isCancelled()) co_return false;
    log::wg(prefix + QStringLiteral("sc start exit=") + QString::number(started.exitCode));
    if (wireguard::scOk(started)) co_return true;
    log::wg(prefix + QStringLiteral("start failed: ") +
            (started.stderrText.trimmed().isEmpty() ? started.stdoutText.trimmed()
                                                    : started.stderrText.trimmed()));
    co_return false;
}

// The tunnel service exists and the user may start it: its configuration is
// rewritten in place (where this user may write WireGuard's folder at all).
QCoro::Task<bool> WindowsWireguardEngine::connectViaService(std::shared_ptr<Shared> s, QString text,
                                                            CancelToken cancel) {
    const QString file = wireguard::configFile();
    if (!platform::write_private_file(fsPath(file), text.toStdString())) {
        log::wg(QStringLiteral("Cannot write config for service control: ") + file);
        co_return false;
    }
    log::wg(QStringLiteral("Config written to ") + file);
    const bool started = co_await startTunnelService(s, s->timings.startRetries, "", cancel);
    if (!started || cancel.isCancelled()) co_return false;
    co_return co_await wireguard::waitForTunnel(s->probe, s->timings.viaServiceLimit,
                                                s->timings.tunnelPoll, cancel);
}

// The privileged service reads the user's private copy with the user's
// rights, checks it, installs the tunnel service from its own copy.
QCoro::Task<bool> WindowsWireguardEngine::connectViaServicePipe(std::shared_ptr<Shared> s,
                                                                QString text, CancelToken cancel) {
    const QString file = wireguard::privateConfigFile();
    if (!writePrivate(file, text.toUtf8())) {
        log::wg(QStringLiteral("Cannot write config for service pipe: ") + file);
        co_return false;
    }
    const QString request = QString::fromStdString(
        protocol::request(protocol::verb::kWgInstallTunnel,
                          {s->installation->wireguardExe().toStdString(), file.toStdString(),
                           protocol::kTunnelName, wireguard::kTunnelServiceSddl}));
    const std::optional<QString> reply = co_await s->send(request, s->timings.tunnelRequestTimeout);
    QFile::remove(file);  // the service has its own copy now, or refused it
    if (cancel.isCancelled()) co_return false;
    if (!isOk(reply)) {
        log::wg(QStringLiteral("Service pipe connect failed: ") +
                reply.value_or(QStringLiteral("none")));
        co_return false;
    }
    log::wg(QStringLiteral("Tunnel installed via service pipe"));
    co_return co_await wireguard::waitForTunnel(s->probe, s->timings.servicePipeLimit,
                                                s->timings.tunnelPoll, cancel);
}

// The consent prompt's way: a batch script run with elevation installs the
// tunnel service, sets up the kill switch's fall-backs and (re)installs the
// privileged service. Its files are deleted whatever happens.
QCoro::Task<bool> WindowsWireguardEngine::connectElevated(std::shared_ptr<Shared> s, QString text,
                                                          CancelToken cancel) {
    const WireguardEngineTimings& t = s->timings;
    const wireguard::ElevatedConnectFiles files =
        wireguard::ElevatedConnectFiles::in(wireguard::tempFolder());
    const auto removeFiles = [files] {
        for (const QString& file : files.all())
            QFile::remove(file);
    };
    try {
        if (!writePrivate(files.pending, text.toUtf8())) {
            log::wg(QStringLiteral("Failed to write temp config: ") + files.pending);
            removeFiles();
            co_return false;
        }
        const QString program = s->installation->wireguardExe();
        const wireguard::ElevatedConnectPlan plan{
            files,
            wireguard::configFolder(),
            wireguard::configFile(),
            program,
            wireguard::dataFolder(),
            wireguard::scriptsFolder(),
            QDir::toNativeSeparators(folders::programFolder())};
        const QString eol = QStringLiteral("\r\n");
        const std::pair<QString, QByteArray> staged[] = {
            {files.script, (wireguard::elevatedConnectScript(plan).join(eol) + eol).toUtf8()},
            {files.killSwitchOn,
             (wireguard::killSwitchScriptLines(true, program).join(eol) + eol).toUtf8()},
            {files.killSwitchOff,
             (wireguard::killSwitchScriptLines(false, program).join(eol) + eol).toUtf8()},
            {files.taskOn, wireguard::taskXmlFile(wireguard::killSwitchTaskXml(
                               true, wireguard::killSwitchScript(true)))},
            {files.taskOff, wireguard::taskXmlFile(wireguard::killSwitchTaskXml(
                                false, wireguard::killSwitchScript(false)))},
        };
        for (const auto& [path, content] : staged) {
            if (!writePrivate(path, content)) {
                log::wg(QStringLiteral("Elevated connect error: cannot write ") + path);
                removeFiles();
                co_return false;
            }
        }

        log::wg(QStringLiteral("Running elevated connect (UAC)..."));
        const QString command = wireguard::elevatedRunCommand(files.script);
        const std::chrono::milliseconds limit = t.elevatedRunLimit;
        const std::function<QCoro::Task<ProcessResult>()> elevated = [command, limit] {
            return runPsSilent(command, limit);
        };
        co_await ElevationTracker::instance().run(elevated);
        if (cancel.isCancelled()) {
            removeFiles();
            co_return false;
        }
        QFile scriptLog(files.log);
        if (scriptLog.open(QIODevice::ReadOnly))
            log::wg(QStringLiteral("Elevated bat log:\n") + QString::fromUtf8(scriptLog.readAll()));
        else
            log::wg(QStringLiteral("Could not read elevated bat log"));
        scriptLog.close();
        const bool paused = co_await sleepUnlessCancelled(t.elevatedLogPause, cancel);
        removeFiles();
        if (!paused) co_return false;
        co_return co_await wireguard::waitForTunnel(s->probe, t.elevatedLimit, t.tunnelPoll,
                                                    cancel);
    } catch (const std::exception& e) {
        log::wg(QStringLiteral("Elevated connect error: ") + QString::fromUtf8(e.what()));
        removeFiles();
        co_return false;
    }
}

// A tunnel is up: the service replaces the configuration and restarts the
// tunnel service; without it, the user's own service control where the
// user may write WireGuard's folder.
QCoro::Task<bool> WindowsWireguardEngine::switchTunnel(std::shared_ptr<Shared> s, QString text,
                                                       CancelToken cancel) {
    const bool viaService = co_await switchViaService(s, text, cancel);
    if (viaService || cancel.isCancelled()) co_return viaService;

    const WireguardEngineTimings& t = s->timings;
    const QString file = wireguard::configFile();
    if (!platform::write_private_file(fsPath(file), text.toStdString())) {
        log::wg(QStringLiteral("Fast switch: cannot write config: ") + file);
        co_return false;
    }
    log::wg(QStringLiteral("Fast switch: config updated"));
    log::wg(QStringLiteral("Fast switch: stopping service..."));
    co_await wireguard::scControl(QStringLiteral("stop"), t.scLimit);
    if (cancel.isCancelled()) co_return false;
    co_await wireguard::waitForTunnelDown(s->probe, t.switchStopChecks, t.tunnelPoll, cancel);
    if (cancel.isCancelled()) co_return false;
    const bool started =
        co_await startTunnelService(s, t.switchStartRetries, "Fast switch: ", cancel);
    if (!started || cancel.isCancelled()) co_return false;
    co_return co_await wireguard::waitForTunnel(s->probe, t.switchLimit, t.tunnelPoll, cancel);
}

QCoro::Task<bool> WindowsWireguardEngine::switchViaService(std::shared_ptr<Shared> s, QString text,
                                                           CancelToken cancel) {
    const QString file = wireguard::privateConfigFile();
    if (!writePrivate(file, text.toUtf8())) {
        log::wg(QStringLiteral("Fast switch: cannot write config for service pipe: ") + file);
        co_return false;
    }
    const QString request = QString::fromStdString(
        protocol::request(protocol::verb::kWgSwitchTunnel, {file.toStdString()}));
    const std::optional<QString> reply = co_await s->send(request, s->timings.tunnelRequestTimeout);
    QFile::remove(file);
    if (cancel.isCancelled()) co_return false;
    if (!isOk(reply)) {
        log::wg(QStringLiteral("Fast switch via service pipe failed: ") +
                reply.value_or(QStringLiteral("none")));
        co_return false;
    }
    log::wg(QStringLiteral("Fast switch: configuration replaced by the service"));
    co_return co_await wireguard::waitForTunnel(s->probe, s->timings.switchLimit,
                                                s->timings.tunnelPoll, cancel);
}

}  // namespace tirn
