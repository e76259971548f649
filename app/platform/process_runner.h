// Running outside programs from the application without blocking the event
// loop, with a time limit that leaves the program running.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>

#include <qcoro/qcorotask.h>

namespace tirn {

struct ProcessResult {
    int exitCode = -1;
    QString stdoutText;
    QString stderrText;

    // The limit passed with the program still running.
    bool timedOut() const { return exitCode == -1 && stderrText == QLatin1String("Timeout"); }
    // Not run to its end for another reason (it could not be started).
    bool failedToRun() const { return exitCode == -1 && !timedOut(); }
};

// Starts `program` with `arguments` and waits at most `timeout`. On time-out
// the result is exit code -1, empty output and the error text "Timeout"; the
// program is not ended. A program that cannot start gives exit code -1 and
// the start error.
QCoro::Task<ProcessResult> runSilent(QString program, QStringList arguments,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The same, started in `workingDirectory`.
QCoro::Task<ProcessResult> runSilentIn(QString program, QStringList arguments,
                                       QString workingDirectory, std::chrono::milliseconds timeout);

// The same, with `input` written to the program's standard input, which is
// then closed: how a secret reaches a program without a command line.
QCoro::Task<ProcessResult> runWithInput(QString program, QStringList arguments, QByteArray input,
                                        std::chrono::milliseconds timeout);

// powershell -NoProfile -Command <script>
QCoro::Task<ProcessResult> runPowerShell(
    QString script, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// powershell -NoProfile -NonInteractive -WindowStyle Hidden
//            -ExecutionPolicy Bypass -Command <script>
QCoro::Task<ProcessResult> runPsSilent(QString script, std::chrono::milliseconds timeout);

}  // namespace tirn
