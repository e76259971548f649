/*
 * Drives Windows command-line tools such as PowerShell, netsh and nslookup, and hands the changes
 * that go through the service to send_ as request strings. After a connect, setVpnDns awaits its
 * steps one after another: adapter metric, two cache flushes with a gap between them, then a
 * lookup. A step whose tool cannot run logs that and returns, so the next step still goes ahead.
 * The object keeps no connection state; what outlasts a crash is the guard file, which
 * cleanupStaleGuards reads and then deletes.
 */
#include "service/openvpn_hardening.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <qcoro/qcorotimer.h>

#include "platform/fixed_folders.h"
#include "platform/process_runner.h"
#include "service/service_request.h"
#include "utils/app_log.h"
#include "utils/app_settings.h"

namespace tirn {

namespace {

using namespace std::chrono_literals;

// Adapters are picked by their driver description, since the alias is a name the user can change.
// -ExpandProperty prints one bare alias per line, the form setVpnAdapterMetric splits.
const QString kVpnAdaptersUp = QStringLiteral(
    "Get-NetAdapter | Where-Object { ($_.InterfaceDescription -like '*ovpn-dco*' -or "
    "$_.InterfaceDescription -like '*OpenVPN Data Channel*' -or $_.InterfaceDescription -like "
    "'*TAP*') -and $_.Status -eq 'Up' } | Select-Object -ExpandProperty InterfaceAlias");
const QString kDnsServers = QStringLiteral(
    "Get-DnsClientServerAddress -AddressFamily IPv4 | Select-Object InterfaceAlias,ServerAddresses "
    "| Format-Table -AutoSize | Out-String");
const QString kTcpProbe = QStringLiteral(
    "Test-NetConnection -ComputerName 8.8.8.8 -Port 443 -InformationLevel Detailed 2>&1 | "
    "Select-Object -ExpandProperty TcpTestSucceeded");

// For log text only: quotes inside the text are not escaped, so the result does not fit a command
// line.
QString quoted(const QString& text) {
    return '"' + text + '"';
}

}  // namespace

QCoro::Task<std::optional<QString>> OpenVpnHardening::setDnsLock(bool on, QString ports) {
    using namespace protocol::verb;
    QString command = !on               ? serviceRequest(kDnsUnlock)
                      : ports.isEmpty() ? serviceRequest(kDnsLock)
                                        : serviceRequest(kDnsLock, ports);
    co_return co_await send_(command);
}

QCoro::Task<std::optional<QString>> OpenVpnHardening::setIpv6OutBlocked(bool on) {
    co_return co_await send_(
        serviceRequest(on ? protocol::verb::kBlockIpv6Out : protocol::verb::kUnblockIpv6Out));
}

// The metric comes first because Windows prefers the DNS servers of the interface with the lowest
// metric; a flush before that could refill the cache from the old resolver. The closing log line
// says that the sequence ran to its end, not that each step succeeded.
QCoro::Task<> OpenVpnHardening::setVpnDns() {
    try {
        co_await setVpnAdapterMetric();
        co_await flushDnsCache();
        co_await QCoro::sleepFor(timings_.flushGap);
        // Drops answers cached during the gap, when lookups may still have gone to the earlier
        // resolver.
        co_await flushDnsCache();
        co_await verifyDnsResolution();
        log::tirn(QStringLiteral("DNS hardening complete (OpenVPN manages adapter DNS)"));
    } catch (const std::exception& e) {
        log::tirn(QStringLiteral("DNS setup error: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> OpenVpnHardening::setVpnAdapterMetric() {
    ProcessResult listed = co_await runPowerShell(kVpnAdaptersUp);
    if (listed.failedToRun()) {
        log::tirn(QStringLiteral("Set metric error: ") + listed.stderrText);
        co_return;
    }
    QStringList aliases;
    // Trimming each piece also removes a \r left by Windows line ends: "A\r\nB\r\n" gives A and B.
    // Without a matching adapter the split yields one empty string, the list stays empty and
    // nothing is set.
    for (const QString& line : listed.stdoutText.trimmed().split('\n')) {
        QString alias = line.trimmed();
        if (!alias.isEmpty()) aliases << alias;
    }
    for (const QString& alias : aliases) {
        // Each alias is one argument: never through a shell.
        const QStringList v4 = {QStringLiteral("interface"),
                                QStringLiteral("ip"),
                                QStringLiteral("set"),
                                QStringLiteral("interface"),
                                alias,
                                QStringLiteral("metric=1")};
        // Windows keeps separate IPv4 and IPv6 metrics for an interface, so each needs its own
        // command.
        const QStringList v6 = {QStringLiteral("interface"),
                                QStringLiteral("ipv6"),
                                QStringLiteral("set"),
                                QStringLiteral("interface"),
                                alias,
                                QStringLiteral("metric=1")};
        ProcessResult r4 = co_await runSilent(QStringLiteral("netsh"), v4);
        ProcessResult r6 = co_await runSilent(QStringLiteral("netsh"), v6);
        if (r4.failedToRun() || r6.failedToRun()) {
            log::tirn(QStringLiteral("Set metric error: ") +
                      (r4.failedToRun() ? r4.stderrText : r6.stderrText));
            co_return;
        }
        log::tirn(QStringLiteral("Set metric=1 on VPN adapter ") + quoted(alias));
    }
}

QCoro::Task<> OpenVpnHardening::flushDnsCache() {
    // The service's reply is not looked at, so the direct ipconfig flush follows whatever the
    // service answered.
    co_await send_(serviceRequest(protocol::verb::kFlushDns));
    const QStringList arguments = {QStringLiteral("/flushdns")};
    ProcessResult r = co_await runSilent(QStringLiteral("ipconfig"), arguments);
    if (r.failedToRun()) {
        log::tirn(QStringLiteral("DNS flush error: ") + r.stderrText);
        co_return;
    }
    log::tirn(QStringLiteral("DNS cache flushed"));
}

QCoro::Task<> OpenVpnHardening::verifyDnsResolution() {
    const QStringList arguments = {AppSettings::instance().dnsProbeHost()};
    ProcessResult r = co_await runSilent(QStringLiteral("nslookup"), arguments, 5s);
    // A timeout becomes exit code 1 with "timeout" as the error text: the success test below then
    // cannot pass and the log names the cause.
    if (r.timedOut()) r = ProcessResult{1, QString(), QStringLiteral("timeout")};
    if (r.failedToRun()) {
        log::tirn(QStringLiteral("DNS check skipped: ") + r.stderrText);
        co_return;
    }
    if (r.exitCode == 0 && r.stdoutText.contains(QLatin1String("Address"))) {
        log::tirn(QStringLiteral("DNS verification SUCCESS"));
    } else {
        log::tirn(QStringLiteral("DNS verification inconclusive (may still work): ") +
                  r.stderrText);
    }
}

// Each result is logged before the next tool starts. A tool that cannot run throws to the shared
// catch and the remaining checks are skipped, while a timeout of ping, nslookup or the TCP probe
// is logged as a result and the sequence goes on.
QCoro::Task<> OpenVpnHardening::runPostConnectDiagnostic() {
    log::diag(QStringLiteral("============ POST-CONNECT DIAGNOSTIC ============"));
    try {
        const QStringList routeArgs = {QStringLiteral("print"), QStringLiteral("0.0.0.0")};
        ProcessResult route = co_await runSilent(QStringLiteral("route"), routeArgs);
        if (route.failedToRun()) throw std::runtime_error(route.stderrText.toStdString());
        log::diag(QStringLiteral("ROUTE TABLE:\n") + route.stdoutText);

        ProcessResult dns = co_await runPowerShell(kDnsServers);
        if (dns.failedToRun()) throw std::runtime_error(dns.stderrText.toStdString());
        log::diag(QStringLiteral("DNS SERVERS:\n") + dns.stdoutText);

        const QStringList pingArgs = {QStringLiteral("-n"), QStringLiteral("3"),
                                      QStringLiteral("1.1.1.1")};
        // Windows ping waits about 4 s for a reply by default, so three lost replies need about 12
        // s, pass the 10 s limit and are logged as "timeout".
        ProcessResult ping = co_await runSilent(QStringLiteral("ping"), pingArgs, 10s);
        if (ping.failedToRun()) throw std::runtime_error(ping.stderrText.toStdString());
        log::diag(QStringLiteral("PING 1.1.1.1:\n") +
                  (ping.timedOut() ? QStringLiteral("timeout") : ping.stdoutText));

        const QStringList lookupArgs = {AppSettings::instance().dnsProbeHost(),
                                        QStringLiteral("1.1.1.1")};
        ProcessResult lookup = co_await runSilent(QStringLiteral("nslookup"), lookupArgs, 8s);
        if (lookup.failedToRun()) throw std::runtime_error(lookup.stderrText.toStdString());
        if (lookup.timedOut()) lookup = ProcessResult{-1, QStringLiteral("timeout"), QString()};
        log::diag(QStringLiteral("NSLOOKUP:\n") + lookup.stdoutText + QStringLiteral("\nstderr:") +
                  lookup.stderrText);

        ProcessResult tcp = co_await runPowerShell(kTcpProbe, 10s);
        if (tcp.failedToRun()) throw std::runtime_error(tcp.stderrText.toStdString());
        log::diag(QStringLiteral("TCP 8.8.8.8:443: ") +
                  (tcp.timedOut() ? QStringLiteral("timeout") : tcp.stdoutText.trimmed()));
    } catch (const std::exception& e) {
        log::diag(QStringLiteral("Diagnostic error: ") + QString::fromUtf8(e.what()));
    }
    // Outside the try, so the block is closed in the log after an error too.
    log::diag(QStringLiteral("============ END DIAGNOSTIC ============"));
}

// No servers are put back on an adapter because setVpnDns sets none; only answers cached from the
// tunnel's resolver have to go.
QCoro::Task<> OpenVpnHardening::restoreDns() {
    co_await flushDnsCache();
    log::tirn(QStringLiteral("DNS restore complete"));
}

QCoro::Task<> OpenVpnHardening::restoreIpv6OnPhysicalAdapters() {
    co_await send_(serviceRequest(protocol::verb::kUnblockIpv6Out));
}

QString OpenVpnHardening::ipv6GuardFilePath() {
    QString base = folders::localAppData();
    if (base.isEmpty()) base = folders::tempFolder();
    return QDir(base).filePath(QStringLiteral("TirnVPN/ipv6_guard.txt"));
}

QCoro::Task<> OpenVpnHardening::cleanupStaleGuards() {
    try {
        // When no process fits the filter, tasklist prints a notice without the image name, so
        // finding the name in the output is what shows a running core.
        const QStringList arguments = {QStringLiteral("/FI"),
                                       QStringLiteral("IMAGENAME eq vpncore.exe"),
                                       QStringLiteral("/NH")};
        ProcessResult tasks = co_await runSilent(QStringLiteral("tasklist"), arguments);
        if (tasks.failedToRun()) throw std::runtime_error(tasks.stderrText.toStdString());
        // A running core keeps its guards.
        if (tasks.stdoutText.toLower().contains(QLatin1String("vpncore.exe"))) co_return;

        // Sent before the guard file is looked at, so a leftover block is lifted even when no
        // adapter was recorded.
        co_await send_(serviceRequest(protocol::verb::kUnblockIpv6Out));

        QFile guard(ipv6GuardFilePath());
        if (!guard.exists()) co_return;
        if (!guard.open(QIODevice::ReadOnly))
            throw std::runtime_error(guard.errorString().toStdString());
        const QStringList lines = QString::fromUtf8(guard.readAll()).split('\n');
        guard.close();
        for (const QString& line : lines) {
            const QString adapter = line.trimmed();
            if (adapter.isEmpty()) continue;
            co_await send_(serviceRequest(protocol::verb::kEnableIpv6Adapter, adapter));
            log::tirn(QStringLiteral("Restored IPv6 left off on ") + quoted(adapter));
        }
        // Deleted last: an exception during the loop leaves the list in place for the next
        // cleanup.
        if (!guard.remove()) throw std::runtime_error(guard.errorString().toStdString());
    } catch (const std::exception& e) {
        log::tirn(QStringLiteral("Stale guard cleanup error: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace tirn
