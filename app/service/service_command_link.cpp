/*
 * Sends a command to the service through the direct pipe client and, when that yields no text,
 * through a PowerShell script that opens the same pipe. The two links differ in their time limits,
 * in their logging and in how they read an empty fallback output. An error reply received directly
 * ends the call without a fallback, because the service has already answered the command.
 */
#include "service/service_command_link.h"

#include <QStringList>

#include "platform/process_runner.h"
#include "protocol/service_protocol.h"
#include "service/tirn_service_pipe.h"
#include "utils/app_log.h"

namespace tirn {

namespace {

// Base64 has no quotes, dollar signs or line breaks, so the command cannot end the single-quoted
// PowerShell literal it is placed in. The script decodes it as UTF-8 again.
QString base64(const QString& command) {
    return QString::fromLatin1(command.toUtf8().toBase64());
}

// The colon matters: a reply beginning "ERROR|" is not matched and goes back to the caller as
// text.
bool isColonError(const QString& reply) {
    return reply.startsWith("PIPE_ERROR:") || reply.startsWith("ERROR:");
}

}  // namespace

// Leaves the script about a second of the time-out for the exchange after connecting, within 1500
// to 60000 ms: 4000 gives 3000, 2000 gives 1500 and 90000 gives 60000.
int WireguardServiceLink::fallbackConnectLimitMs(std::chrono::milliseconds timeout) {
    auto t = timeout.count();
    if (t <= 2499) return 1500;
    if (t <= 61000) return int(t - 1000);
    return 60000;
}

QString WireguardServiceLink::fallbackScript(const QString& command,
                                             std::chrono::milliseconds timeout) {
    // Exceptions are caught and printed as a marker, so a failed connection arrives on standard
    // output like a reply and is told apart by its text.
    return "try { $c=[Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('" +
           base64(command) + "')); $p=New-Object IO.Pipes.NamedPipeClientStream('.','" +
           QLatin1String(protocol::kPipeShortName) +
           "',[IO.Pipes.PipeDirection]::InOut); $p.Connect(" +
           QString::number(fallbackConnectLimitMs(timeout)) +
           "); $w=New-Object IO.StreamWriter($p); $r=New-Object IO.StreamReader($p); "
           "$w.WriteLine($c); $w.Flush(); Write-Output $r.ReadLine(); $p.Close()} catch { "
           "Write-Output 'PIPE_ERROR' }";
}

QCoro::Task<std::optional<QString>> WireguardServiceLink::sendServiceCommand(
    QString command, std::chrono::milliseconds timeout) {
    std::optional<QString> direct = co_await sendTirnServiceCommand(command, timeout);
    if (direct && !direct->isEmpty()) {
        if (direct->startsWith("ERROR:")) co_return std::nullopt;
        co_return direct;
    }
    // The fallback gets the whole time-out afresh, so a call can take well over the time-out
    // passed in.
    ProcessResult ps = co_await runPsSilent(fallbackScript(command, timeout), timeout);
    QString out = ps.stdoutText.trimmed();
    // "PIPE_ERROR" is compared without a colon because this link's script prints the bare word.
    if (out.isEmpty() || out.startsWith("PIPE_ERROR") || out.startsWith("ERROR:"))
        co_return std::nullopt;
    co_return out;
}

QString OpenVpnServiceLink::fallbackScript(const QString& command) {
    const QString outer(8, ' ');
    const QString inner(10, ' ');
    QStringList lines = {
        outer + "try {",
        inner +
            "$cmd = [System.Text.Encoding]::UTF8.GetString([System.Convert]::FromBase64String('" +
            base64(command) + "'))",
        inner + "$pipe = New-Object System.IO.Pipes.NamedPipeClientStream('.', '" +
            QLatin1String(protocol::kPipeShortName) + "', [System.IO.Pipes.PipeDirection]::InOut)",
        inner + "$pipe.Connect(5000)",
        inner + "$writer = New-Object System.IO.StreamWriter($pipe)",
        inner + "$reader = New-Object System.IO.StreamReader($pipe)",
        inner + "$writer.WriteLine($cmd)",
        inner + "$writer.Flush()",
        inner + "$response = $reader.ReadLine()",
        inner + "$pipe.Close()",
        inner + "Write-Output $response",
        outer + "} catch {",
        inner + "Write-Output \"PIPE_ERROR: $_\"",
        outer + "}",
    };
    return lines.join('\n');
}

QCoro::Task<std::optional<QString>> OpenVpnServiceLink::sendServiceCommand(QString command) {
    log::tirn("Sending pipe command: " + command);
    std::optional<QString> direct = co_await sendTirnServiceCommand(command, kTimeout);
    if (direct && !direct->isEmpty()) {
        log::tirn("Pipe response: [" + *direct + "]");
        if (isColonError(*direct)) co_return std::nullopt;
        co_return direct;
    }
    ProcessResult ps = co_await runPowerShell(fallbackScript(command), kTimeout);
    if (ps.timedOut()) {
        log::tirn("Service pipe error: Timeout");
        co_return std::nullopt;
    }
    // Exit code -1 counts as a failed run only when nothing was printed; with output, the text
    // decides below.
    if (ps.exitCode == -1 && ps.stdoutText.isEmpty()) {
        log::tirn("Service pipe error: " + ps.stderrText);
        co_return std::nullopt;
    }
    QString out = ps.stdoutText.trimmed();
    log::tirn("Pipe response: [" + out + "] (stderr: " + ps.stderrText.trimmed() + ")");
    if (isColonError(out)) {
        log::tirn("Service command error: " + out);
        co_return std::nullopt;
    }
    // Empty output is returned as an empty text, not as none as in the WireGuard link, so a caller
    // that needs a reply must check for it.
    co_return out;
}

}  // namespace tirn
