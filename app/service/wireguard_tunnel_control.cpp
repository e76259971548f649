/*
 * Sends commands to the tunnel's service through sc and finds out by polling how far the tunnel
 * has come. Coming up has two stages: waitForTunnel sees the adapter appear, waitForHandshake sees
 * the server answer. The waits look first and sleep afterwards, so a state already reached returns
 * without delay, and a cancel during a pause gives false. No state is shared between calls.
 */
#include "service/wireguard_tunnel_control.h"

#include <QElapsedTimer>
#include <QStringList>
#include <algorithm>

#include "protocol/service_protocol.h"
#include "service/wireguard_paths.h"
#include "utils/app_log.h"

namespace tirn::wireguard {

int windowsExitCode(int exitCode) {
#ifdef Q_OS_WIN
    return exitCode;
#else
    // The low bytes of the four codes all differ, so the order of the list does not matter: 1056
    // is 4 * 256 + 32 and only 32 maps back to it. Other codes pass through unchanged.
    for (int code : {kScAlreadyRunning, kScNotInstalled, kScCannotAcceptControl, kScNotActive})
        if (exitCode == (code & 0xff)) return code;
    return exitCode;
#endif
}

QCoro::Task<ProcessResult> scControl(QString verb, std::chrono::milliseconds limit) {
    const QStringList arguments = {verb, tunnelServiceName()};
    ProcessResult result = co_await runSilent(QStringLiteral("sc"), arguments, limit);
    if (result.exitCode != -1) result.exitCode = windowsExitCode(result.exitCode);
    co_return result;
}

// A start of a running service has reached its goal, so 1056 counts as success. Its number in the
// output is enough too, for an exit code that does not carry it.
bool scOk(const ProcessResult& result) {
    return result.exitCode == 0 || result.exitCode == kScAlreadyRunning ||
           result.stdoutText.contains(QString::number(kScAlreadyRunning));
}

QCoro::Task<bool> canUserControlService(std::chrono::milliseconds limit) {
    // Query changes nothing, so this can be asked at any time. The SERVICE_NAME line in the output
    // proves access even when the exit code is not 0.
    const ProcessResult query = co_await scControl(QStringLiteral("query"), limit);
    co_return query.exitCode == 0 || query.stdoutText.contains(QLatin1String("SERVICE_NAME"));
}

TunnelProbe TunnelProbe::system() {
    TunnelProbe probe;
    probe.active = [] {
        std::string error;
        const std::vector<std::string> names = platform::interface_names(&error);
        // A listing that fails counts as no tunnel, so waitForTunnel simply asks again at its next
        // poll.
        if (!error.empty()) {
            log::wg(QStringLiteral("Tunnel check error: ") + QString::fromStdString(error));
            return false;
        }
        return std::find(names.begin(), names.end(), protocol::kTunnelName) != names.end();
    };
    probe.counters = [] { return platform::interface_counters(protocol::kTunnelName); };
    return probe;
}

QCoro::Task<bool> waitForTunnel(TunnelProbe probe, std::chrono::milliseconds limit,
                                std::chrono::milliseconds poll, CancelToken cancel) {
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        if (probe.active()) {
            log::wg(QStringLiteral("Tunnel active after %1ms").arg(elapsed.elapsed()));
            co_return true;
        }
        // Checked after the look, so even a limit of 0 gives one look, and the wait can overrun by
        // up to one poll. With a poll of 500 ms and a limit of 1200 ms the looks come at about 0,
        // 500, 1000 and 1500 ms.
        if (elapsed.elapsed() >= limit.count()) {
            log::wg(QStringLiteral("Tunnel did not start within %1ms").arg(limit.count()));
            co_return false;
        }
        const bool waited = co_await sleepUnlessCancelled(poll, cancel);
        if (!waited) co_return false;
    }
}

QCoro::Task<bool> waitForTunnelDown(TunnelProbe probe, int checks, std::chrono::milliseconds poll,
                                    CancelToken cancel) {
    for (int i = 0; i < checks; ++i) {
        if (!probe.active()) co_return true;
        const bool waited = co_await sleepUnlessCancelled(poll, cancel);
        if (!waited) co_return false;
    }
    // One more look after the last pause, so that pause is not wasted: with 3 checks and a poll of
    // 1 s the looks come at about 0, 1, 2 and 3 s. With 0 checks this is the only look.
    co_return !probe.active();
}

std::optional<qint64> parseLatestHandshakes(const QString& output) {
    qint64 latest = 0;
    for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // simplified() turns the tab into a space and drops a carriage return, so lines from
        // either platform split into key and time.
        const QStringList fields = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.isEmpty()) continue;
        // One odd line voids the whole answer, so that an error text is not mistaken for "no
        // handshake yet". Empty output has no such line and gives 0.
        if (fields.size() != 2) return std::nullopt;
        bool ok = false;
        const qint64 seconds = fields[1].toLongLong(&ok);
        // Refusing negative times also keeps -1 free for kHandshakeUnreadable.
        if (!ok || seconds < 0) return std::nullopt;
        latest = std::max(latest, seconds);
    }
    return latest;
}

QCoro::Task<std::optional<qint64>> latestHandshake(QString wgExe, std::chrono::milliseconds limit) {
    const QStringList arguments = {QStringLiteral("show"), QLatin1String(protocol::kTunnelName),
                                   QStringLiteral("latest-handshakes")};
    const ProcessResult shown = co_await runSilent(wgExe, arguments, limit);
    // WireGuard lets only administrators read a tunnel's state; an app
    // without those rights cannot tell, and says so.
    if (shown.exitCode != 0 &&
        shown.stderrText.contains(QStringLiteral("denied"), Qt::CaseInsensitive))
        co_return kHandshakeUnreadable;
    // Comes after the test for refused access, which also has a non-zero exit code.
    // waitForHandshake goes on asking after none but stops at unreadable.
    if (shown.exitCode != 0) co_return std::nullopt;
    co_return parseLatestHandshakes(shown.stdoutText);
}

QCoro::Task<bool> waitForHandshake(QString wgExe, std::chrono::milliseconds limit,
                                   std::chrono::milliseconds poll,
                                   std::chrono::milliseconds toolLimit, CancelToken cancel) {
    QElapsedTimer elapsed;
    elapsed.start();
    bool toolFailed = false;
    for (;;) {
        const std::optional<qint64> latest = co_await latestHandshake(wgExe, toolLimit);
        // The ask itself does not take the token, so a cancel is noticed only once it returns.
        // Looking here first keeps a late handshake from being reported as success.
        if (cancel.isCancelled()) co_return false;
        if (latest && *latest > 0) {
            log::wg(QStringLiteral("Handshake with the server after %1ms").arg(elapsed.elapsed()));
            co_return true;
        }
        // An empty optional never equals a value, so a failed tool does not match here and goes on
        // to the next test.
        if (latest == kHandshakeUnreadable) {
            // Without the rights to look, a running tunnel is all there is
            // to go by.
            log::wg(
                QStringLiteral("Handshakes not readable without administrator rights; "
                               "the running tunnel counts as up"));
            co_return true;
        }
        if (!latest && !toolFailed) {
            // Logged once: the wait goes on, the tunnel may not be ready yet.
            log::wg(QStringLiteral("wg show could not read the tunnel's handshakes"));
            toolFailed = true;
        }
        // The limit is tested between asks, so the wait can run over by a poll and one ask of up
        // to toolLimit.
        if (elapsed.elapsed() >= limit.count()) {
            log::wg(QStringLiteral("No handshake with the server within %1ms").arg(limit.count()));
            co_return false;
        }
        const bool waited = co_await sleepUnlessCancelled(poll, cancel);
        if (!waited) co_return false;
    }
}

}  // namespace tirn::wireguard
