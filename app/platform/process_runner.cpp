/*
 * Runs outside programs with QProcess and awaits them, so the event loop keeps going. The public
 * functions only prepare arguments; all of them end in run, which starts the program, feeds it any
 * input, waits for its end and collects the output. Failed starts and time-outs both give exit
 * code -1, and ProcessResult tells them apart by the error text.
 */
#include "platform/process_runner.h"

#include <QCoreApplication>
#include <QProcess>
#include <optional>

#include "utils/signal_wait.h"

namespace tirn {

QCoro::Task<ProcessResult> runSilent(QString program, QStringList arguments,
                                     std::chrono::milliseconds timeout) {
    co_return co_await runSilentIn(std::move(program), std::move(arguments), QString(), timeout);
}

namespace {

QCoro::Task<ProcessResult> run(QString program, QStringList arguments, QString workingDirectory,
                               std::optional<QByteArray> input, std::chrono::milliseconds timeout) {
    // Owned here until it ends; a program left running at the limit keeps
    // its QProcess alive (which would otherwise end it) until it exits.
    auto* process = new QProcess();
    if (!workingDirectory.isEmpty()) process->setWorkingDirectory(workingDirectory);
    process->start(program, arguments);
    if (process->state() == QProcess::Starting)
        co_await signalWithin(process, &QProcess::started, timeout);
    // A short program may already have ended by now, so not running does not by itself mean a
    // failed start; the error has to say so as well.
    if (process->state() != QProcess::Running && process->exitStatus() == QProcess::NormalExit &&
        process->error() == QProcess::FailedToStart) {
        // deleteLater, because this coroutine may have been resumed from inside one of the
        // process's own signals.
        process->deleteLater();
        co_return ProcessResult{-1, QString(), "Failed to start " + program};
    }
    // An empty input still closes the channel, while nullopt leaves it open.
    if (input) {
        process->write(*input);
        // Gives the program end of file once the written data has gone out; one that reads its
        // input to the end would otherwise keep waiting.
        process->closeWriteChannel();
    }
    // The state is tested first because a program that has already ended will not emit finished
    // again.
    bool finished = process->state() == QProcess::NotRunning ||
                    co_await signalWithin(process, &QProcess::finished, timeout);
    if (!finished) {
        // From here the process object belongs to nobody but itself: it is freed when the program
        // exits, and any output is dropped.
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        // ProcessResult::timedOut compares with this exact text, so the two must change together.
        co_return ProcessResult{-1, QString(), QStringLiteral("Timeout")};
    }
    ProcessResult result{process->exitCode(), QString::fromUtf8(process->readAllStandardOutput()),
                         QString::fromUtf8(process->readAllStandardError())};
    process->deleteLater();
    co_return result;
}

}  // namespace

QCoro::Task<ProcessResult> runSilentIn(QString program, QStringList arguments,
                                       QString workingDirectory,
                                       std::chrono::milliseconds timeout) {
    co_return co_await run(std::move(program), std::move(arguments), std::move(workingDirectory),
                           std::nullopt, timeout);
}

QCoro::Task<ProcessResult> runWithInput(QString program, QStringList arguments, QByteArray input,
                                        std::chrono::milliseconds timeout) {
    co_return co_await run(std::move(program), std::move(arguments), QString(), std::move(input),
                           timeout);
}

// PowerShell takes whatever follows -Command as the script, so it has to stay the last argument,
// here and in runPsSilent. It goes as one list entry, with no shell in between to split it.
QCoro::Task<ProcessResult> runPowerShell(QString script, std::chrono::milliseconds timeout) {
    const QStringList arguments = {QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                                   script};
    co_return co_await runSilent(QStringLiteral("powershell"), arguments, timeout);
}

QCoro::Task<ProcessResult> runPsSilent(QString script, std::chrono::milliseconds timeout) {
    // Built outside the co_await: GCC 12 cannot take a braced list of
    // literals inside a coroutine expression.
    const QStringList arguments = {
        QStringLiteral("-NoProfile"),       QStringLiteral("-NonInteractive"),
        QStringLiteral("-WindowStyle"),     QStringLiteral("Hidden"),
        QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
        QStringLiteral("-Command"),         script};
    co_return co_await runSilent(QStringLiteral("powershell"), arguments, timeout);
}

}  // namespace tirn
