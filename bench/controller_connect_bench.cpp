// A connect click through HomeController against the same start on the
// tunnel alone: from the call to "connected", on a tunnel that reports its
// stages on real timers (prepare at once, connecting after 2 ms, connected
// after the set time). The controller's share is consent, server, protocol
// and configuration, the stage intake and its state handler; it must add
// less than 5 % (exit 1 above).
//
// Usage: bench_controller_connect [ROUNDS [CONNECT_MS]]   (defaults 40, 50)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include <qcoro/qcorotask.h>

#include "controller/home_controller.h"
#include "controller/pref.h"
#include "data/api/api_client.h"
#include "service/tunnel_facade.h"
#include "utils/signal_wait.h"

using namespace tirn;
using namespace std::chrono_literals;

namespace {

// A tunnel without any network: starting it only plays a fixed series of stages on timers. The
// start is accepted right away, well before "connected", so callers have to follow stageChanged to
// learn when it is up.
class TimedTunnel : public TunnelFacade {
  public:
    explicit TimedTunnel(std::chrono::milliseconds connectAfter) : after_(connectAfter) {}
    QCoro::Task<> initialize() override { co_return; }
    QCoro::Task<StartResult> startVpn(VpnConfig, bool) override {
        play();
        co_return StartResult::accepted;
    }
    QCoro::Task<StartResult> switchServer(VpnConfig, bool) override {
        play();
        co_return StartResult::accepted;
    }
    // Dropping the timers first cancels the stages still to come, so no late "connected" can
    // follow the "disconnected".
    QCoro::Task<> stopVpn(bool) override {
        timers_.clear();
        publish(VpnStage::disconnected);
        co_return;
    }
    QCoro::Task<> idle() override { co_return; }
    std::optional<VpnStage> stage() const override { return stage_; }
    VpnProtocol activeProtocol() const override { return VpnProtocol::openVpn; }
    bool isKillSwitchBlocking() const override { return false; }
    QCoro::Task<> updateKillSwitch(bool) override { co_return; }
    QList<VpnProtocol> supportedProtocols() const override { return {VpnProtocol::openVpn}; }

  private:
    void publish(VpnStage s) {
        stage_ = s;
        emit stageChanged(s);
    }
    void at(std::chrono::milliseconds delay, VpnStage s) {
        auto timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        // Qt's default coarse timers may be off by about 5 %, as much as the limit being measured.
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, this, [this, s] { publish(s); });
        timer->start(delay);
        timers_.push_back(std::move(timer));
    }
    // The first stage is published within the call, before the caller has its result; the other
    // two need the event loop. main keeps after_ at 5 ms or more, so "connecting" at 2 ms comes
    // before "connected".
    void play() {
        timers_.clear();
        publish(VpnStage::prepare);
        at(2ms, VpnStage::connecting);
        at(after_, VpnStage::connected);
    }
    std::chrono::milliseconds after_;
    std::optional<VpnStage> stage_;
    std::vector<std::unique_ptr<QTimer>> timers_;
};

// Needs at least one value, which main ensures with its minimum of one round. For an even count it
// takes the upper of the two middle values: of 40, the 21st smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QCoro::Task<int> run(int rounds, std::chrono::milliseconds connectAfter) {
    QTemporaryDir dir;
    PreferenceStore store(dir.path());
    store.set(pref::vpn_data_consent_given, true);
    store.set(pref::vpn_protocol, QStringLiteral("openvpn"));
    ApiClient api(store, QStringLiteral("https://127.0.0.1:9/"));
    TimedTunnel tunnel(connectAfter);
    HomeController::Deps deps{api, store, tunnel};
    // A fixed answer keeps a real lookup, and its varying time, out of the measurement.
    deps.publicIpLookup = []() -> QCoro::Task<QString> { co_return QStringLiteral("192.0.2.1"); };
    // Declared after the store, the API client and the tunnel, so it is destroyed before them.
    HomeController controller(deps);
    co_await controller.onInit();
    const Server server = Server::fromJson(
        QJsonObject{{"id", 1},
                    {"name", "bench-01"},
                    {"vpn_country", "Benchland"},
                    {"udp_configuration", "client\ndev tun\nproto udp\nremote 192.0.2.10 1194\n"},
                    {"vpn_credentials_username", "u"},
                    {"vpn_credentials_password", "p"}});

    // Both ways are timed in every round, one after the other, so a slow spell of the machine
    // touches both series alike.
    std::vector<double> engine, through;
    for (int i = 0; i < rounds; ++i) {
        // The engine alone.
        QElapsedTimer t;
        // The clock starts before configFor runs, so building the configuration counts in the
        // tunnel's own time too.
        t.start();
        QCoro::Task<StartResult> start =
            tunnel.startVpn(ProtocolResolver::configFor(server, ProtocolChoice::openVpn), false);
        co_await start;
        // "connecting" raises the same signal, so the stage is looked at again after each wait.
        while (tunnel.stage() != VpnStage::connected)
            co_await signalWithin(&tunnel, &TunnelFacade::stageChanged, 5000ms);
        engine.push_back(t.nsecsElapsed() / 1e6);
        co_await tunnel.stopVpn(false);

        // The click through the controller.
        t.restart();
        // The first click also hands over the server; later rounds connect again to the one
        // already selected.
        if (i == 0)
            co_await controller.selectServer(server);
        else
            co_await controller.connectToVpn();
        while (controller.stage() != VpnStage::connected)
            co_await signalWithin(&controller, &HomeController::vpnStateChanged, 5000ms);
        through.push_back(t.nsecsElapsed() / 1e6);
        // The same call works as a toggle: while connected it disconnects. It comes after the time
        // is taken, so it costs the result nothing.
        co_await controller.connectToVpn();  // disconnect
    }
    co_await controller.onClose();
    const double e = median(engine), c = median(through);
    // The share relative to the tunnel alone: medians of 50 ms and 52 ms give 4 %, which passes
    // with exit status 0; 52.5 ms gives 5 %, which is no longer below the limit and ends with 1.
    const double overhead = (c - e) / e * 100.0;
    std::printf("connect click -> connected, median of %d rounds (tunnel connects after %lld ms)\n",
                rounds, static_cast<long long>(connectAfter.count()));
    std::printf("  engine alone:        %8.3f ms\n", e);
    std::printf("  through controller:  %8.3f ms\n", c);
    std::printf("  controller adds:     %8.3f ms (%.2f %%; limit 5 %%)\n", c - e, overhead);
    co_return overhead < 5.0 ? 0 : 1;
}

// Hands the result to the event loop as its exit status. exit() has an effect only while the loop
// runs, which is why main starts this from a timer instead of calling it directly.
QCoro::Task<> main2(int rounds, std::chrono::milliseconds after) {
    const int code = co_await run(rounds, after);
    QCoreApplication::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that is no number reads as 0 and is raised to the minimum: "abc" means 1 round, not the
    // default 40.
    const int rounds = argc > 1 ? std::max(1, QString(argv[1]).toInt()) : 40;
    const auto after =
        std::chrono::milliseconds(argc > 2 ? std::max(5, QString(argv[2]).toInt()) : 50);
    // Lives in main, outside the lambda, so the task object is still there while the loop runs the
    // coroutine.
    QCoro::Task<> task;
    QTimer::singleShot(0, &app, [&] { task = main2(rounds, after); });
    return app.exec();
}
