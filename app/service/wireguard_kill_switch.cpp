/*
 * Switches the firewall kill switch on or off by trying up to three ways in turn and stopping at
 * the first that reports success. applyKillSwitch drives the chain: it asks the service through
 * the send function it is given, and failing an OK it goes on to runTask and then runScript,
 * provided the script passes the admin-only check. A cancel seen after a wait ends the chain
 * without starting the next way. The other functions keep no state and only build or parse text.
 */
#include "service/wireguard_kill_switch.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>

#include "platform/admin_only_path.h"
#include "platform/process_runner.h"
#include "protocol/service_protocol.h"
#include "service/wireguard_installation.h"
#include "service/wireguard_paths.h"
#include "utils/app_log.h"

namespace tirn::wireguard {

namespace {

// Wide characters on Windows keep names outside the local code page intact; elsewhere encodeName
// gives the bytes QFile itself uses, so the check looks at the same file that QFile::exists found.
std::filesystem::path fsPath(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// The fall-back script, when it may be run: there, and changeable by
// administrators only.
std::optional<QString> trustedScript(bool on) {
    const QString script = killSwitchScript(on);
    if (!QFile::exists(script)) return std::nullopt;
    // Must come before both fall-backs: they run this file as the system or with elevation, so
    // whoever could change it would gain those rights.
    const platform::AdminOnlyCheck check = platform::check_admin_only(fsPath(script));
    if (!check.admin_only) {
        log::wg(QStringLiteral("Kill switch fall-backs not used: ") +
                QString::fromStdString(check.reason));
        return std::nullopt;
    }
    return script;
}

QCoro::Task<bool> runTask(bool on, KillSwitchTimings timings, CancelToken cancel) {
    const QString word = on ? QStringLiteral("ON") : QStringLiteral("OFF");
    // The On task is queried for both directions and stands for the pair. If only the Off task is
    // missing, /Run fails below and the result is still false.
    const QStringList query = {QStringLiteral("/Query"), QStringLiteral("/TN"),
                               killSwitchTask(true)};
    const ProcessResult exists =
        co_await runSilent(QStringLiteral("schtasks"), query, timings.taskQueryLimit);
    if (cancel.isCancelled() || exists.exitCode != 0) co_return false;
    const QStringList run = {QStringLiteral("/Run"), QStringLiteral("/TN"), killSwitchTask(on)};
    const ProcessResult ran =
        co_await runSilent(QStringLiteral("schtasks"), run, timings.taskRunLimit);
    if (ran.failedToRun()) log::wg(QStringLiteral("schtasks run error: ") + ran.stderrText);
    // schtasks /Run returns once the task is started, not when its script has ended, so the pause
    // gives the script time to work. Exit code 0 therefore means started. A cancel during the
    // pause gives false although the task is already running.
    const bool settled = co_await sleepUnlessCancelled(timings.taskSettle, cancel);
    if (!settled || ran.exitCode != 0) co_return false;
    log::wg(QStringLiteral("Kill switch ") + word + QStringLiteral(" via schtask"));
    co_return true;
}

QCoro::Task<bool> runScript(bool on, QString script, KillSwitchTimings timings,
                            CancelToken cancel) {
    const QString word = on ? QStringLiteral("ON") : QStringLiteral("OFF");
    log::wg(QStringLiteral("Running KS script directly: ") + script);
    const ProcessResult ran =
        co_await runPsSilent(killSwitchScriptCommand(script), timings.scriptRunLimit);
    if (cancel.isCancelled()) co_return false;
    log::wg(QStringLiteral("KS script exit=") + QString::number(ran.exitCode));
    if (ran.exitCode != 0) co_return false;
    log::wg(QStringLiteral("Kill switch ") + word + QStringLiteral(" via direct script"));
    // The pause's result can be dropped because the token is asked right after it. A cancel here
    // gives false even though the script has run.
    co_await sleepUnlessCancelled(timings.scriptSettle, cancel);
    co_return !cancel.isCancelled();
}

}  // namespace

// Two layers of quotes: the double ones keep a path with spaces whole for cmd, the single ones
// from psQuoted keep PowerShell from reading into it. C:\a b\ks_on.cmd becomes '/c','"C:\a
// b\ks_on.cmd"'. -Wait holds PowerShell until the script ends, so the settle time in runScript
// starts after it.
QString killSwitchScriptCommand(const QString& script) {
    return QStringLiteral("Start-Process cmd -ArgumentList '/c',") +
           psQuoted(QLatin1Char('"') + script + QLatin1Char('"')) +
           QStringLiteral(" -Verb RunAs -WindowStyle Hidden -Wait");
}

QCoro::Task<bool> applyKillSwitch(bool on, WireguardSendFn send, KillSwitchTimings timings,
                                  CancelToken cancel) {
    const QString word = on ? QStringLiteral("ON") : QStringLiteral("OFF");
    try {
        const QString request = QString::fromStdString(
            protocol::request(on ? protocol::verb::kKillSwitchOn : protocol::verb::kKillSwitchOff));
        const std::optional<QString> reply = co_await send(request, timings.serviceTimeout);
        if (cancel.isCancelled()) co_return false;
        // No reply and a reply other than OK are treated alike: both move on to the fall-backs.
        // Trimming lets an OK with a line end count.
        if (reply && reply->trimmed() == QLatin1String(protocol::reply::kOk)) {
            log::wg(QStringLiteral("Kill switch ") + word + QStringLiteral(" via service"));
            co_return true;
        }
        // Without a usable script the scheduled task is not tried either, even if it exists,
        // because that task runs the same script.
        const std::optional<QString> script = trustedScript(on);
        if (!script) {
            log::wg(QStringLiteral("Kill switch: no path available (connect once to set up)"));
            co_return false;
        }
        const bool byTask = co_await runTask(on, timings, cancel);
        // Tells a failed task from a cancelled one: only the failure goes on to the script. A task
        // that succeeded counts as true even if the cancel came just afterwards.
        if (byTask || cancel.isCancelled()) co_return byTask;
        const bool byScript = co_await runScript(on, *script, timings, cancel);
        if (!byScript && !cancel.isCancelled())
            log::wg(QStringLiteral("Kill switch ") + word +
                    QStringLiteral(" failed on every path"));
        co_return byScript;
    } catch (const std::exception& e) {
        // Standard exceptions from any of the ways end here as a logged false, so the caller has
        // one kind of failure to handle.
        log::wg(QStringLiteral("Kill switch error: ") + QString::fromUtf8(e.what()));
        co_return false;
    }
}

// An empty list becomes an empty text but is still passed as a field, so the tunnels stay in
// second place.
QString allowListRequest(const QStringList& servers, const QStringList& tunnels) {
    const std::string serverList = servers.join(QLatin1Char(',')).toStdString();
    const std::string tunnelList = tunnels.join(QLatin1Char(',')).toStdString();
    return QString::fromStdString(
        protocol::request(protocol::verb::kKillSwitchServer, {serverList, tunnelList}));
}

// Adapters are matched by description, hidden ones included, and joined to their addresses by
// interface index; the IKEv2 connection is found by its alias instead. Errors are silenced, so a
// failed query shortens the output.
QString tunnelIpsScript() {
    return QStringLiteral(
        "$d = Get-NetAdapter -IncludeHidden -ErrorAction SilentlyContinue | Where-Object { "
        "$_.InterfaceDescription -match 'OpenVPN|Data Channel|WireGuard|TAP' } | ForEach-Object "
        "{ $_.ifIndex }; Get-NetIPAddress -AddressFamily IPv4 -ErrorAction SilentlyContinue | "
        "Where-Object { ($d -contains $_.InterfaceIndex) -or $_.InterfaceAlias -eq "
        "'TirnVPN_IKEv2' } | ForEach-Object { $_.IPAddress }");
}

QStringList parseTunnelIps(const QString& output) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    static const QRegularExpression dotted(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    QStringList ips;
    for (const QString& piece : output.split(space, Qt::SkipEmptyParts)) {
        const QString text = piece.trimmed();
        QHostAddress address;
        if (!dotted.match(text).hasMatch() || !address.setAddress(text) ||
            address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        if (text.startsWith(QLatin1String("169.254.")) || ips.contains(text)) continue;
        ips << text;
    }
    return ips;
}

}  // namespace tirn::wireguard
