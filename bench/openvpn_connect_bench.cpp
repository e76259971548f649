// Time from WindowsVpnEngine::startVpn to "connected" against the raw
// openvpn command line reaching CONNECTED on the same server in the same run.
// Run through openvpn_connect_bench.sh (root, network namespaces).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <cstdio>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "bench_support.h"
#include "model/vpn_stage.h"
#include "service/windows_vpn_engine.h"

using namespace tirn;
using namespace tirn::bench;
using namespace std::chrono_literals;
using tirn::e2e::env;
using tirn::e2e::readText;

namespace {

// The stage is polled every 10 ms, so the result is up to about one poll late. A start that never
// connects leaves the loop after 60 s and yields roughly 60000.
QCoro::Task<double> engineConnect(WindowsVpnEngine& engine, const VpnConfig& config) {
    QElapsedTimer timer;
    timer.start();
    co_await engine.startVpn(config);
    while (engine.stage() != VpnStage::connected && timer.elapsed() < 60000)
        co_await QCoro::sleepFor(10ms);
    // Read before the stop, so tear-down is not part of the result. Both waits below must finish,
    // or the next start would overlap this clean-up.
    double ms = double(timer.elapsed());
    co_await engine.stopVpn();
    co_await engine.idle();  // the clean-up has finished
    co_return ms;
}

// Times a bare openvpn process from its launch to the CONNECTED state, which it learns over the
// management port.
QCoro::Task<double> rawConnect(const QString& profile, const QString& authFile) {
    const int port = 16100;
    QFile config(QDir::temp().filePath("tirn_bench_raw.ovpn"));
    config.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // The credentials come from a file so that openvpn does not prompt. The management line opens
    // the port that the loop below connects to.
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
            // Early attempts fail because openvpn is not listening yet; abort() returns the socket
            // to the unconnected state that connectToHost needs.
            socket.abort();
            socket.connectToHost("127.0.0.1", port);
            co_await QCoro::sleepFor(10ms);
            // "state on" subscribes to later changes and "state" asks for the present one, so a
            // CONNECTED reached before this client attached is still seen.
            if (socket.state() == QAbstractSocket::ConnectedState)
                socket.write("state on\r\nstate\r\n");
            continue;
        }
        // Replies are collected, because the searched text may arrive split over two reads.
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
    co_await launchService(service);
    const QString profile = readText(env("TIRN_E2E_PROFILE"));
    const VpnConfig config{"tirnuser", "right-password", profile, VpnProtocol::openVpn, {}, {}};

    WindowsVpnEngine engine;
    OpenVpnEngineTimings fixedWaits;  // the product's waits
    // Only the two management waits differ from the defaults, so the gap between the two engine
    // times comes down to them.
    OpenVpnEngineTimings shortWaits;
    shortWaits.management.firstWait = 50ms;
    shortWaits.management.retryWait = 100ms;

    const int rounds = 3;
    double raw = 0, product = 0, quick = 0;
    // The three ways take turns within each round, so a slow spell of the machine tends to touch
    // them all. The engine is idle whenever its timings change.
    for (int i = 0; i < rounds; ++i) {
        raw += co_await rawConnect(profile, env("TIRN_BENCH_AUTH"));
        engine.setTimings(fixedWaits);
        product += co_await engineConnect(engine, config);
        engine.setTimings(shortWaits);
        quick += co_await engineConnect(engine, config);
    }
    // The sums become means: raw rounds of 900, 1000 and 1100 ms give 1000.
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
    return runBench(argc, argv, run);
}
