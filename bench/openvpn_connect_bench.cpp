// Time from WindowsVpnEngine::startVpn to "connected" against the raw
// openvpn command line reaching CONNECTED on the same server in the same run.
// Run through openvpn_connect_bench.sh (root, network namespaces).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "model/vpn_stage.h"
#include "service/tirn_service_pipe.h"
#include "service/windows_vpn_engine.h"

using namespace tirn;
using namespace std::chrono_literals;

namespace {

QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

QCoro::Task<double> engineConnect(WindowsVpnEngine& engine, const VpnConfig& config) {
    QElapsedTimer timer;
    timer.start();
    co_await engine.startVpn(config);
    while (engine.stage() != VpnStage::connected && timer.elapsed() < 60000)
        co_await QCoro::sleepFor(10ms);
    double ms = double(timer.elapsed());
    co_await engine.stopVpn();
    co_await engine.idle();  // the clean-up has finished
    co_return ms;
}

QCoro::Task<double> rawConnect(const QString& profile, const QString& authFile) {
    const int port = 16100;
    QFile config(QDir::temp().filePath("tirn_bench_raw.ovpn"));
    config.open(QIODevice::WriteOnly | QIODevice::Truncate);
    config.write(profile.toUtf8() + "\nauth-user-pass " + authFile.toUtf8() +
                 "\nmanagement 127.0.0.1 " + QByteArray::number(port) + "\n");
    config.close();
    QElapsedTimer timer;
    timer.start();
    QProcess core;
    core.start("openvpn", {"--config", config.fileName()});
    QTcpSocket socket;
    QByteArray seen;
    while (timer.elapsed() < 60000) {
        if (socket.state() != QAbstractSocket::ConnectedState) {
            socket.abort();
            socket.connectToHost("127.0.0.1", port);
            co_await QCoro::sleepFor(10ms);
            if (socket.state() == QAbstractSocket::ConnectedState)
                socket.write("state on\r\nstate\r\n");
            continue;
        }
        seen += socket.readAll();
        if (seen.contains(",CONNECTED,SUCCESS")) break;
        co_await QCoro::sleepFor(5ms);
    }
    double ms = double(timer.elapsed());
    core.terminate();
    core.waitForFinished(5000);
    co_await QCoro::sleepFor(500ms);
    co_return ms;
}

QCoro::Task<int> run() {
    QProcess service;
    service.setStandardOutputFile(QProcess::nullDevice());
    service.start(env("TIRN_E2E_SERVICE"), {"--console"});
    for (int i = 0; i < 100; ++i) {
        // (Not awaited inside the condition: GCC 12 destroys that task too early.)
        const std::optional<QString> reply = co_await sendTirnServiceCommand("PING", 1s);
        if (reply == QString("PONG")) break;
        co_await QCoro::sleepFor(100ms);
    }
    QFile profileFile(env("TIRN_E2E_PROFILE"));
    profileFile.open(QIODevice::ReadOnly);
    const QString profile = QString::fromUtf8(profileFile.readAll());
    const VpnConfig config{"tirnuser", "right-password", profile, VpnProtocol::openVpn, {}, {}};

    WindowsVpnEngine engine;
    OpenVpnEngineTimings fixedWaits;  // the product's waits
    OpenVpnEngineTimings shortWaits;
    shortWaits.management.firstWait = 50ms;
    shortWaits.management.retryWait = 100ms;

    const int rounds = 3;
    double raw = 0, product = 0, quick = 0;
    for (int i = 0; i < rounds; ++i) {
        raw += co_await rawConnect(profile, env("TIRN_BENCH_AUTH"));
        engine.setTimings(fixedWaits);
        product += co_await engineConnect(engine, config);
        engine.setTimings(shortWaits);
        quick += co_await engineConnect(engine, config);
    }
    raw /= rounds;
    product /= rounds;
    quick /= rounds;
    std::printf("raw openvpn to CONNECTED:              %7.0f ms\n", raw);
    std::printf("startVpn to connected (product waits): %7.0f ms  (%.2fx)\n", product,
                product / raw);
    std::printf("startVpn to connected (short waits):   %7.0f ms  (%.2fx)\n", quick, quick / raw);
    std::printf("cost of the fixed management waits:    %7.0f ms\n", product - quick);
    service.terminate();
    service.waitForFinished(10000);
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Quiet (only the results) unless TIRN_BENCH_VERBOSE is set: then every
    // log line with its time, to see where a start spends it.
    if (qEnvironmentVariableIsEmpty("TIRN_BENCH_VERBOSE"))
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    else
        qSetMessagePattern("%{time hh:mm:ss.zzz} %{message}");
    int code = 1;
    QTimer::singleShot(0, [&] {
        auto task = run();
        task.then([&](int c) {
            code = c;
            app.quit();
        });
    });
    app.exec();
    return code;
}
