// WindowsIkev2Engine::startVpn to "connected" against the strongSwan server
// of ikev2_connect_bench.sh, with the product's waits, in the client
// namespace the script made (run the script, not this program). Prints one
// line per round in milliseconds to the file $TIRN_BENCH_OUT, which the
// script sets beside its raw `swanctl --initiate` rounds. The first start
// installs the pinned CA and restarts the IKE services (a fixed wait of
// Ikev2EngineTimings::ikeRestartPause); it is reported apart and not
// counted. Every round is stopped before the next (not timed).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdio>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "model/vpn_stage.h"
#include "service/tirn_service_pipe.h"
#include "service/windows_ikev2_engine.h"

using namespace tirn;
using namespace std::chrono_literals;

namespace {

QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

QString work(const QString& relative) {
    return env("TIRN_E2E_WORK") + '/' + relative;
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QCoro::Task<double> timedStart(WindowsIkev2Engine& engine, VpnConfig config) {
    QElapsedTimer timer;
    timer.start();
    const StartResult result = co_await engine.startVpn(config);
    const double ms = double(timer.elapsed());
    co_return result == StartResult::accepted&& engine.stage() == VpnStage::connected ? ms : -1;
}

QCoro::Task<> stop(WindowsIkev2Engine& engine) {
    co_await engine.stopVpn();
    co_await engine.idle();
}

QCoro::Task<int> run() {
    QProcess service;
    service.setStandardOutputFile(QProcess::nullDevice());
    service.setStandardErrorFile(QProcess::nullDevice());
    service.start(env("TIRN_E2E_SERVICE"), {"--console"});
    for (int i = 0; i < 100; ++i) {
        const std::optional<QString> reply = co_await sendTirnServiceCommand("PING", 1s);
        if (reply == QString("PONG")) break;
        co_await QCoro::sleepFor(100ms);
    }
    const VpnConfig config{env("TIRN_E2E_USER"),
                           QString::fromUtf8(readBytes(work("secret"))),
                           QString(),
                           VpnProtocol::ikev2,
                           env("TIRN_E2E_SERVER"),
                           QString::fromLatin1(readBytes(work("server/pki/ikev2_ca.pem")))};
    WindowsIkev2Engine engine;
    const Ikev2EngineTimings timings;  // the product's waits
    engine.setTimings(timings);
    const int rounds = qMax(1, env("TIRN_BENCH_ROUNDS").toInt());

    int failures = 0;
    const double first = co_await timedStart(engine, config);
    co_await stop(engine);
    std::printf(
        "first startVpn (CA installed, IKE services restarted): %.0f ms, of which "
        "%lld ms the fixed pause after the restart\n",
        first, static_cast<long long>(timings.ikeRestartPause.count()));
    failures += first < 0 ? 1 : 0;
    QFile out(env("TIRN_BENCH_OUT"));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) co_return 1;
    for (int i = 0; i < rounds; ++i) {
        const double ms = co_await timedStart(engine, config);
        co_await stop(engine);
        if (ms < 0) {
            ++failures;
            continue;
        }
        out.write(QByteArray::number(ms, 'f', 0) + '\n');
    }
    out.close();
    service.terminate();
    service.waitForFinished(20000);
    co_return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("TIRN_BENCH_VERBOSE"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    else
        qSetMessagePattern("%{time hh:mm:ss.zzz} %{message}");
    int status = 1;
    QTimer::singleShot(0, &app, [&] {
        QCoro::Task<int> task = run();
        task.then([&](int s) {
            status = s;
            app.quit();
        });
    });
    app.exec();
    return status;
}
