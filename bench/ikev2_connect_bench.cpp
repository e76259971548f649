// WindowsIkev2Engine::startVpn to "connected" against the strongSwan server
// of ikev2_connect_bench.sh, with the product's waits, in the client
// namespace the script made (run the script, not this program). Prints one
// line per round in milliseconds to the file $TIRN_BENCH_OUT, which the
// script sets beside its raw `swanctl --initiate` rounds. The first start
// installs the pinned CA and restarts the IKE services (a fixed wait of
// Ikev2EngineTimings::ikeRestartPause); it is reported apart and not
// counted. Every round is stopped before the next (not timed).
#include <QFile>
#include <QProcess>
#include <cstdio>

#include <qcoro/qcorotask.h>

#include "bench_support.h"
#include "service/windows_ikev2_engine.h"

using namespace tirn;
using namespace tirn::bench;
using tirn::e2e::env;
using tirn::e2e::readBytes;
using tirn::e2e::work;

namespace {

QCoro::Task<int> run() {
    QProcess service;
    service.setStandardErrorFile(QProcess::nullDevice());
    co_await launchService(service);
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
    return runBench(argc, argv, run);
}
