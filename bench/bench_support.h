// What the engines' connect benchmarks share beside the end-to-end tests'
// helpers: the service started without blocking the event loop, a start
// timed to "connected", and a main that runs the benchmark's coroutine.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "../tests/e2e/e2e_support.h"

namespace tirn::bench {

// The service under test (TIRN_E2E_SERVICE) in console mode, its output
// dropped; ends once it answers PING or after about 100 tries.
inline QCoro::Task<> launchService(QProcess& service) {
    using namespace std::chrono_literals;
    service.setStandardOutputFile(QProcess::nullDevice());
    service.start(e2e::env("TIRN_E2E_SERVICE"), {"--console"});
    for (int i = 0; i < 100; ++i) {
        // (Not awaited inside the condition: GCC 12 destroys that task too early.)
        const std::optional<QString> reply = co_await sendTirnServiceCommand("PING", 1s);
        if (reply == QString("PONG")) break;
        co_await QCoro::sleepFor(100ms);
    }
}

// startVpn's time in milliseconds when it ends "connected", else -1.
inline QCoro::Task<double> timedStart(VpnEngine& engine, VpnConfig config) {
    QElapsedTimer timer;
    timer.start();
    const StartResult result = co_await engine.startVpn(config);
    const double ms = double(timer.elapsed());
    co_return result == StartResult::accepted&& engine.stage() == VpnStage::connected ? ms : -1;
}

// Stopped, clean-up included.
inline QCoro::Task<> stop(VpnEngine& engine) {
    co_await engine.stopVpn();
    co_await engine.idle();
}

// Runs `body` on the application's event loop; its result is the exit
// status. Quiet (only what the benchmark prints) unless TIRN_BENCH_VERBOSE
// is set: then every log line with its time, to see where a start spends it.
inline int runBench(int argc, char** argv, QCoro::Task<int> (*body)()) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("TIRN_BENCH_VERBOSE"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    else
        qSetMessagePattern("%{time hh:mm:ss.zzz} %{message}");
    int status = 1;
    QTimer::singleShot(0, &app, [&] {
        QCoro::Task<int> task = body();
        task.then([&](int s) {
            status = s;
            app.quit();
        });
    });
    app.exec();
    return status;
}

}  // namespace tirn::bench
