// WindowsWireguardEngine against real WireGuard peers, inside the client
// namespace that wireguard_engine_e2e.sh makes (run it, not this program):
// the service runs in console mode with the WireGuard and firewall
// stand-ins, which drive a real wireguard-go tunnel "TirnVPN" and real
// nftables rules in this namespace. The test connects by each way, pings
// through the tunnel, watches the traffic samples, switches servers fast,
// kills the tunnel under the engine with the kill switch on and checks that
// nothing gets out until the kill switch is turned off, counts what leaves
// the physical side in each tunnel state, and restarts the
// application and the service around a running tunnel.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <csignal>

#include <qcoro/qcorotask.h>

#include "../app/log_capture.h"
#include "controller/pref.h"
#include "e2e_support.h"
#include "leak_check.h"
#include "model/vpn_stage.h"
#include "service/tirn_service_pipe.h"
#include "service/windows_wireguard_engine.h"
#include "service/wireguard_paths.h"

using namespace tirn;
using namespace tirn::e2e;
using namespace std::chrono_literals;

namespace {

constexpr int kBound = 30000;  // ms

bool tunnelInterface() {
    return hasInterface("TirnVPN");
}

// The enforcing netsh stand-in holds outbound traffic blocked.
bool firewallArmed() {
    return e2e::firewallArmed(work("state/firewall.json"));
}

// What leaves the physical side (leak_check.h) while a probe pings the
// outside host, reached only through the tunnel when one runs.
bool resetLeakCounters() {
    return e2e::resetLeakCounters(kOutside, {"203.0.113.1", "203.0.113.2"}, {"TirnVPN"});
}

const QString kHolding = stage::name(VpnStage::killSwitchActive);

}  // namespace

class WireguardEngineE2eTest : public QObject {
    Q_OBJECT
    QProcess service_;
    std::unique_ptr<PreferenceStore> store_;
    std::unique_ptr<WindowsWireguardEngine> engine_;
    QStringList stages_;
    QList<VpnStatus> samples_;
    bool pipeTunnelVerbs_ = false;

    VpnConfig server(char which) {
        const QString text = readText(work(which == 'A' ? "server_a.conf" : "server_b.conf"));
        return VpnConfig{{}, {}, text, VpnProtocol::wireguard, {}, {}};
    }
    QString wireguardExe() const { return work("program/wireguard/wireguard.exe"); }

    void startService() { QVERIFY(e2e::startService(service_, kBound)); }
    void stopService() {
        service_.terminate();
        QVERIFY(service_.waitForFinished(20000));
    }
    void newEngine() {
        engine_ = std::make_unique<WindowsWireguardEngine>(*store_);
        WireguardEngineTimings t;
        t.statusInterval = 300ms;
        t.monitorInterval = 300ms;
        engine_->setTimings(t);
        record(*engine_, this, stages_, samples_);
    }
    void waitIdle() {
        QCoro::Task<> idle = engine_->idle();
        QTRY_VERIFY_WITH_TIMEOUT(idle.isReady(), kBound);
    }
    void uninstallTunnel() {
        run(wireguardExe(), {"/uninstalltunnelservice", "TirnVPN"});
        QTRY_VERIFY_WITH_TIMEOUT(!tunnelInterface(), kBound);
    }
    // An administrator installed the tunnel service once (from whatever
    // configuration) and it is stopped: the user may start it.
    void installTunnelServiceAsAdministrator() {
        uninstallTunnel();
        QVERIFY(QDir().mkpath(wireguard::configFolder()));
        QFile conf(wireguard::configFile());
        QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        conf.write(readText(work("server_b.conf")).toUtf8());
        conf.close();
        QCOMPARE(run(wireguardExe(), {"/installtunnelservice", wireguard::configFile()}), 0);
        QCOMPARE(run("sc", {"stop", wireguard::tunnelServiceName()}), 0);
        QVERIFY(!tunnelInterface());
    }
    // Connected to server A by the service when it can install tunnels,
    // else by the user's own service control.
    void connectToA(bool killSwitch = false) {
        if (pipeTunnelVerbs_)
            uninstallTunnel();
        else
            installTunnelServiceAsAdministrator();
        QCOMPARE(QCoro::waitFor(engine_->startVpn(server('A'), StartOptions{killSwitch})),
                 StartResult::accepted);
        QCOMPARE(engine_->stageName(), kConnected);
        QVERIFY(tunnelInterface());
    }
    // wireguard-go dies; the engine's monitor sees it.
    void killTunnelUnderTheEngine() {
        const QJsonObject tunnel =
            QJsonDocument::fromJson(readText(work("state/wireguard/TirnVPN.json")).toUtf8())
                .object();
        const int pid = tunnel.value("pid").toInt();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid, SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(engine_->stageName(), kHolding, kBound);
    }
    // The counters over a steady state, once the probe has sent enough.
    void measureSteadyState(Leaks& leaks) {
        QVERIFY(resetLeakCounters());
        QTRY_VERIFY_WITH_TIMEOUT(leakCounters().sent >= 25, kBound);
        leaks = leakCounters();
    }
    void stopAndCheckGone() {
        QCoro::waitFor(engine_->stopVpn());
        QCOMPARE(engine_->stageName(), kDisconnected);
        waitIdle();
        QVERIFY(!tunnelInterface());
    }

  private slots:
    void initTestCase() {
        if (env("TIRN_E2E_WORK").isEmpty())
            QSKIP("run through wireguard_engine_e2e.sh (root, network namespaces)");
        startService();
        // A service that installs and switches the tunnel from the user's
        // private file knows the verb (and refuses a file that is not there).
        const std::optional<QString> probe = QCoro::waitFor(
            sendTirnServiceCommand("WG_SWITCH_TUNNEL|" + work("missing/TirnVPN.conf"), 4s));
        pipeTunnelVerbs_ = probe && !probe->startsWith("ERROR|Unknown command");
        store_ = std::make_unique<PreferenceStore>(work("documents"));
    }
    void init() {
        newEngine();
        QFile::remove(env("WINSHIM_LOG"));
    }
    void cleanup() {
        if (engine_) {
            QCoro::waitFor(engine_->stopVpn());
            waitIdle();
            QCoro::waitFor(engine_->disableKillSwitch());
        }
        engine_.reset();
    }
    void cleanupTestCase() {
        if (service_.state() != QProcess::NotRunning) stopService();
    }

    void connectsCarriesTrafficAndStops_data() {
        QTest::addColumn<bool>("throughThePipe");
        QTest::addColumn<QString>("way");
        QTest::newRow("the user's own service control")
            << false << "[WG] Service exists, trying non-admin start...";
        QTest::newRow("the service pipe") << true << "[WG] Tunnel installed via service pipe";
    }
    void connectsCarriesTrafficAndStops() {
        QFETCH(bool, throughThePipe);
        QFETCH(QString, way);
        if (throughThePipe && !pipeTunnelVerbs_)
            QSKIP("pending: the service does not install tunnels from the caller's file yet");
        if (throughThePipe)
            uninstallTunnel();
        else
            installTunnelServiceAsAdministrator();
        test::LogCapture logs;

        QCOMPARE(QCoro::waitFor(engine_->startVpn(server('A'))), StartResult::accepted);

        QCOMPARE(stages_, (QStringList{kPrepare, kConnecting, kAuthenticating, kConnected}));
        QVERIFY2(logs.contains(way), qPrintable(logs.lines().join('\n')));
        QVERIFY(!logs.contains("Using elevated connect"));
        QVERIFY(!logs.contains(readText(work("client.key")).trimmed()));
        QVERIFY(tunnelInterface());
        QTRY_VERIFY_WITH_TIMEOUT(samples_.size() >= 1, kBound);
        const double before = bytesOf(samples_.last().byteIn);
        QVERIFY(pings("10.66.0.1"));
        const qsizetype seen = samples_.size();
        QTRY_VERIFY_WITH_TIMEOUT(samples_.size() > seen, kBound);
        QVERIFY2(bytesOf(samples_.last().byteIn) > before, qPrintable(samples_.last().byteIn));
        QVERIFY(bytesOf(samples_.last().byteOut) > 0);
        // The private key never stays in the user's files.
        QVERIFY(!QFile::exists(wireguard::privateConfigFile()));

        stopAndCheckGone();
    }

    // From A to B without passing through "disconnected".
    void switchesServersFast() {
        connectToA();
        stages_.clear();
        test::LogCapture logs;
        QCOMPARE(QCoro::waitFor(engine_->startVpn(server('B'))), StartResult::accepted);
        QCOMPARE(stages_, (QStringList{kConnecting, kAuthenticating, kConnected}));
        QVERIFY(logs.contains("[WG] Fast server switch successful!"));
        QVERIFY(pings("10.67.0.1"));
        stopAndCheckGone();
    }

    // The tunnel dies under the engine with the kill switch on: nothing
    // leaves outside the tunnel until the kill switch is turned off.
    void killSwitchHoldsWhenTheTunnelDrops() {
        connectToA(true);
        QVERIFY(firewallArmed());
        QVERIFY(
            QCoro::waitFor(engine_->allowServerThroughKillSwitch({"203.0.113.1"}, {"10.66.0.2"})));
        QVERIFY(pings("198.51.100.1"));  // through the tunnel

        killTunnelUnderTheEngine();
        QVERIFY(engine_->isKillSwitchBlocking());
        QVERIFY(firewallArmed());
        QVERIFY(!pings("198.51.100.1"));
        QVERIFY(pings("10.199.0.1"));  // private ranges stay open

        QCoro::waitFor(engine_->updateKillSwitch(false));
        QCOMPARE(engine_->stageName(), kDisconnected);
        QVERIFY(!firewallArmed());
        QVERIFY(pings("198.51.100.1"));
    }

    // Per tunnel state, what leaves by the physical interface while a probe
    // pings an outside host (reached only through the tunnel when one runs).
    // The table in docs/security.md is this test's output.
    void leaksPerTunnelState() {
        PingProbe probe(kOutside);
        QVERIFY(probe.started());
        const auto report = [](const char* state, const Leaks& leaks) {
            qInfo("leak check, %s: %s", state, qPrintable(describe(leaks)));
        };
        Leaks leaks;

        // The first connection with the kill switch on: the engine arms it
        // only once the tunnel is up, so until then the probe gets out.
        if (pipeTunnelVerbs_)
            uninstallTunnel();
        else
            installTunnelServiceAsAdministrator();
        QVERIFY(!firewallArmed());
        QVERIFY(resetLeakCounters());
        QCOMPARE(QCoro::waitFor(engine_->startVpn(server('A'), StartOptions{true})),
                 StartResult::accepted);
        leaks = leakCounters();
        report("connecting, first connection", leaks);
        QVERIFY(leaks.sent > 0);
        QEXPECT_FAIL("", "leak: the kill switch arms only after the tunnel is up", Continue);
        QCOMPARE(leaks.probe, 0);
        QVERIFY(firewallArmed());
        QVERIFY(QCoro::waitFor(engine_->allowServerThroughKillSwitch({"203.0.113.1", "203.0.113.2"},
                                                                     {"10.66.0.2", "10.67.0.2"})));

        measureSteadyState(leaks);
        report("connected", leaks);
        // "other" is reported, not asserted: the kill switch's fixed allow
        // rules (local subnet, DHCP, DNS) let such packets out by design, and
        // now and then one does. The probe is what must never leave.
        QCOMPARE(leaks.probe, 0);
        QVERIFY(leaks.servers > 0);

        QVERIFY(resetLeakCounters());
        stages_.clear();
        QCOMPARE(QCoro::waitFor(engine_->startVpn(server('B'), StartOptions{true})),
                 StartResult::accepted);
        QCOMPARE(stages_, (QStringList{kConnecting, kAuthenticating, kConnected}));
        leaks = leakCounters();
        report("switching", leaks);
        QVERIFY(leaks.sent > 0);
        QCOMPARE(leaks.probe, 0);

        killTunnelUnderTheEngine();
        measureSteadyState(leaks);
        report("kill_switch_active", leaks);
        QCOMPARE(leaks.probe, 0);

        // Connecting again while the kill switch holds.
        QVERIFY(resetLeakCounters());
        QCOMPARE(QCoro::waitFor(engine_->startVpn(server('A'), StartOptions{true})),
                 StartResult::accepted);
        leaks = leakCounters();
        report("connecting, kill switch holding", leaks);
        QVERIFY(leaks.sent > 0);
        QCOMPARE(leaks.probe, 0);

        stopAndCheckGone();
        QVERIFY(!firewallArmed());
        measureSteadyState(leaks);
        report("disconnected", leaks);
        QVERIFY(leaks.probe > 0);
    }

    void applicationRestartReattaches() {
        connectToA();
        engine_.reset();  // the application ends; the tunnel service does not
        QVERIFY(tunnelInterface());
        newEngine();
        QCoro::waitFor(engine_->initialize());
        QCOMPARE(stages_, QStringList{kConnected});
        QTRY_VERIFY_WITH_TIMEOUT(samples_.size() >= 2, kBound);
        QVERIFY(pings("10.66.0.1"));
        stopAndCheckGone();
    }

    // The service disarms when it stops; the stored "armed" is then wrong,
    // and the next connection arms again all the same.
    void serviceRestartedWhileArmed() {
        connectToA(true);
        QVERIFY(firewallArmed());
        stopService();
        QTRY_VERIFY_WITH_TIMEOUT(!firewallArmed(), kBound);
        QVERIFY(store_->get(pref::kill_switch_armed));
        startService();
        QCOMPARE(QCoro::waitFor(engine_->startVpn(server('B'), StartOptions{true})),
                 StartResult::accepted);
        QVERIFY(firewallArmed());
        // The restarted service has forgotten the allow-list too: B's port
        // is not WireGuard's usual one, so B is reached once it is allowed.
        QVERIFY(!pings("10.67.0.1"));
        QVERIFY(
            QCoro::waitFor(engine_->allowServerThroughKillSwitch({"203.0.113.2"}, {"10.67.0.2"})));
        QTRY_VERIFY_WITH_TIMEOUT(pings("10.67.0.1"), kBound);
    }

    // UDP to server A is dropped in this namespace: the tunnel service runs
    // but no handshake ever completes, so the engine never says "connected";
    // at its limit the tunnel goes and the start fails.
    void aServerThatNeverAnswersIsNotConnected() {
        const QString drop = QStringLiteral(
            "table inet tirn_e2e_unreachable {\n"
            "  chain out { type filter hook output priority -10; "
            "ip daddr 203.0.113.1 udp dport 51820 drop; }\n"
            "}\n");
        QFile rules(work("unreachable.nft"));
        QVERIFY(rules.open(QIODevice::WriteOnly | QIODevice::Truncate));
        rules.write(drop.toUtf8());
        rules.close();
        QCOMPARE(run("nft", {"-f", rules.fileName()}), 0);
        const auto lift = qScopeGuard([] {
            run("nft", {"delete", "table", "inet", "tirn_e2e_unreachable"});
        });
        WireguardEngineTimings t;
        t.statusInterval = 300ms;
        t.monitorInterval = 300ms;
        t.handshakeLimit = 3s;
        engine_->setTimings(t);
        if (pipeTunnelVerbs_)
            uninstallTunnel();
        else
            installTunnelServiceAsAdministrator();
        test::LogCapture logs;

        QCOMPARE(QCoro::waitFor(engine_->startVpn(server('A'))), StartResult::failed);

        QCOMPARE(stages_, (QStringList{kPrepare, kConnecting, kAuthenticating, kDenied}));
        QVERIFY(logs.contains("[WG] No handshake with the server within 3000ms"));
        QVERIFY(!tunnelInterface());
        waitIdle();

        // The same server once it answers again.
        run("nft", {"delete", "table", "inet", "tirn_e2e_unreachable"});
        stages_.clear();
        if (!pipeTunnelVerbs_) installTunnelServiceAsAdministrator();
        QCOMPARE(QCoro::waitFor(engine_->startVpn(server('A'))), StartResult::accepted);
        // From "denied" a start tidies up first.
        QCOMPARE(stages_,
                 (QStringList{kDisconnected, kPrepare, kConnecting, kAuthenticating, kConnected}));
        QVERIFY(pings("10.66.0.1"));
        stopAndCheckGone();
    }

    void refusedConfigurationInstallsNothing() {
        uninstallTunnel();
        VpnConfig config = server('A');
        config.configText += "\n[Interface]\nPostUp = touch " + work("hook-ran") + "\n";
        test::LogCapture logs;
        QCOMPARE(QCoro::waitFor(engine_->startVpn(config)), StartResult::failed);
        QCOMPARE(engine_->stageName(), kDenied);
        QVERIFY(logs.contains("[WG] Server configuration refused"));
        QVERIFY(!tunnelInterface());
        QVERIFY(!QFile::exists(work("hook-ran")));
        QCOMPARE(run("sc", {"query", wireguard::tunnelServiceName()}), 1060 & 0xff);
    }
};

QTEST_GUILESS_MAIN(WireguardEngineE2eTest)
#include "wireguard_engine_e2e_test.moc"
