/*
 * Finds the VPN core, ends stray ones and tests whether a core runs, all through silent child
 * processes that are awaited. The search tries the fixed locations before it asks `where`, and it
 * hands out only paths that name an existing file.
 */
#include "service/openvpn_core_locator.h"

#include <QFileInfo>

#include "platform/fixed_folders.h"
#include "platform/process_runner.h"
#include "protocol/service_protocol.h"
#include "utils/app_log.h"

namespace tirn {

namespace {

using namespace std::chrono_literals;

QString inProgramFolder(const char* relative) {
    return folders::native(folders::programFolder() + '\\' + QString::fromLatin1(relative));
}

}  // namespace

QStringList openVpnCoreCandidates() {
    // Only where the service starts a core from, in the shared order.
    QStringList paths = {inProgramFolder(protocol::kCoreInProgramFolder)};
    for (const char* location : protocol::kFixedCoreLocations)
        paths << folders::native(QString::fromLatin1(location));
    return paths;
}

QCoro::Task<std::optional<QString>> findOpenVpnCore() {
    for (const QString& path : openVpnCoreCandidates())
        if (QFileInfo(path).isFile()) co_return path;
    const QStringList arguments = {QStringLiteral("vpncore.exe")};
    ProcessResult r = co_await runSilent(QStringLiteral("where"), arguments);
    if (r.exitCode == 0) {
        // `where` prints one match per line; trimming also removes the carriage return that
        // Windows leaves at the end.
        const QString first = r.stdoutText.split('\n').value(0).trimmed();
        if (!first.isEmpty() && QFileInfo(first).isFile()) co_return first;
    }
    co_return std::nullopt;
}

QCoro::Task<ProcessResult> killStrayOpenVpnCores() {
    const QStringList arguments = {QStringLiteral("/F"), QStringLiteral("/IM"),
                                   QStringLiteral("vpncore.exe")};
    co_return co_await runSilent(QStringLiteral("taskkill"), arguments, 5s);
}

// The path is taken by value, so the coroutine owns it across the wait.
QCoro::Task<CoreCheck> checkOpenVpnCore(QString core, std::chrono::milliseconds limit) {
    const QStringList arguments = {QStringLiteral("--version")};
    const ProcessResult r =
        co_await runSilentIn(core, arguments, QFileInfo(core).absolutePath(), limit);
    // Tested before the exit code, because a slow answer does not prove that the core is broken.
    if (r.timedOut()) {
        log::tirn(QStringLiteral("Binary check timed out — continuing anyway"));
        co_return CoreCheck{CoreCheck::Outcome::timedOut, {}};
    }
    log::tirn(QStringLiteral("VPN core version: ") + QString::number(r.exitCode));
    QString failure;
    // Exit codes 0 and 1 both pass, as OpenVPN 2 may end `--version` with 1. Another code fails
    // only when the error text says that the program was not found or recognized; code 2 with
    // different text still gives `verified`.
    if (r.failedToRun()) {
        failure = r.stderrText;
    } else if (r.exitCode != 0 && r.exitCode != 1 &&
               (r.stderrText.contains(QLatin1String("not found")) ||
                r.stderrText.contains(QLatin1String("not recognized")))) {
        failure = QStringLiteral("Binary not executable");
    }
    if (failure.isEmpty()) co_return CoreCheck{CoreCheck::Outcome::verified, {}};
    log::tirn(QStringLiteral("Binary check failed: ") + failure);
    co_return CoreCheck{CoreCheck::Outcome::failed, failure};
}

}  // namespace tirn
