// The unified engine over the real engines (TunnelEngines, as the
// application makes them), inside the client namespace that
// unified_engine_e2e.sh makes (run it, not this program): a real OpenVPN
// server and two wireguard-go peers on the other side, the service in
// console mode with the VPN core, WireGuard and enforcing firewall
// stand-ins. With the kill switch on, the test switches protocols while a
// probe pings an outside host that only a tunnel reaches, and checks that
// between one "connected" and the next nothing of the probe leaves by the
// physical interface.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "controller/pref.h"
#include "e2e_support.h"
#include "leak_check.h"
#include "model/vpn_stage.h"
#include "service/tirn_service_pipe.h"
#include "service/tunnel_engines.h"

using namespace tirn;
using namespace tirn::e2e;
using namespace std::chrono_literals;

namespace {

constexpr int kBound = 60000;  // ms

// The last IPv6 block request the service received: the OpenVPN and IKEv2
// engines share the block, so after a change between them the new
// engine's BLOCK_IPV6_OUT must come after the old one's UNBLOCK_IPV6_OUT.
QString lastIpv6Request() {
    const QStringList lines =
        readText(env("TIRNVPN_DATA_DIR") + "/service.log").split('\n', Qt::SkipEmptyParts);
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        for (const char* verb :
             {"Received command: BLOCK_IPV6_OUT", "Received command: UNBLOCK_IPV6_OUT"})
            if (lines[i].endsWith(QLatin1String(verb)))
                return QString::fromLatin1(verb).section(' ', 2);
    return {};
}

// One connection of the tour: its configuration and an address on the
// server's side of its tunnel.
struct Hop {
    QString name;
    VpnConfig config;
    QString peer;
};

}  // namespace

class UnifiedEngineE2eTest : public QObject {
    Q_OBJECT
    QProcess service_;
    std::unique_ptr<PreferenceStore> store_;
    std::unique_ptr<TunnelEngines> engines_;
    QStringList merged_;

    void writeScenario() {
        QJsonArray rules;
        rules << QJsonObject{{"tool", "sc"},
                             {"match", "query TirnVPNService"},
                             {"stdout", "        STATE              : 4  RUNNING\r\n"}}
              << QJsonObject{{"tool", "powershell"},
                             {"match", "ExpandProperty InterfaceAlias"},
                             {"stdout", "TirnVPN TAP\r\n"}}
              << QJsonObject{{"tool", "powershell"},
                             {"match", "ExpandProperty InterfaceDescription"},
                             {"stdout", "OpenVPN Data Channel Offload\r\n"}}
              // The tunnels' own addresses, for the kill switch's allow-list.
              << QJsonObject{{"tool", "powershell"},
                             {"match", "Get-NetIPAddress"},
                             {"stdout", "10.8.0.2\r\n10.66.0.2\r\n10.67.0.2\r\n10.77.0.1\r\n"}}
              << QJsonObject{{"tool", "powershell"},
                             {"match", "Add-VpnConnection"},
                             {"stdout", "PROFILE_CREATED\r\n"}}
              << QJsonObject{{"tool", "nslookup"},
                             {"stdout", "Name: example.com\nAddress: 1.2.3.4\n"}};
        QFile file(env("WINSHIM_SCENARIO"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(QJsonObject{{"rules", rules}}).toJson());
    }
    UnifiedVpnEngine& unified() { return engines_->unified(); }
    bool firewallArmed() { return e2e::firewallArmed(work("state/firewall.json")); }
    bool resetLeakCounters() {
        return e2e::resetLeakCounters(kOutside, {"10.199.0.1", "203.0.113.1", "203.0.113.2"},
                                      {"TirnVPN", "tun0", "ipsec0"});
    }
    void waitIdle() {
        QCoro::Task<> idle = unified().idle();
        QTRY_VERIFY_WITH_TIMEOUT(idle.isReady(), kBound);
    }

    Hop openVpn() {
        return {"OpenVPN",
                VpnConfig{"tirnuser",
                          "right-password",
                          readText(env("TIRN_E2E_PROFILE")),
                          VpnProtocol::openVpn,
                          "10.199.0.1",
                          {}},
                "10.8.0.1"};
    }
    Hop wireguard(char which) {
        const QString conf = which == 'A' ? "server_a.conf" : "server_b.conf";
        return {QStringLiteral("WireGuard ") + which,
                VpnConfig{{}, {}, readText(work(conf)), VpnProtocol::wireguard, {}, {}},
                which == 'A' ? "10.66.0.1" : "10.67.0.1"};
    }

    Hop ikev2() {
        const QString pem = QString::fromLatin1(readBytes(work("server/pki/ikev2_ca.pem")));
        return {"IKEv2",
                VpnConfig{"tirnuser",
                          "right-password",
                          {},
                          VpnProtocol::ikev2,
                          env("TIRN_E2E_IKEV2_SERVER"),
                          pem},
                kOutside};
    }

  private slots:
    void initTestCase() {
        if (env("TIRN_E2E_WORK").isEmpty())
            QSKIP("run through unified_engine_e2e.sh (root, network namespaces)");
        writeScenario();
        QVERIFY(startService(service_, kBound));
        store_ = std::make_unique<PreferenceStore>(work("documents"));
        store_->set(pref::kill_switch, true);
        engines_ = std::make_unique<TunnelEngines>(*store_);
        WireguardEngineTimings t;
        t.statusInterval = 300ms;
        t.monitorInterval = 300ms;
        engines_->wireguard().setTimings(t);
        connect(&unified(), &TunnelFacade::stageChanged, this,
                [this](VpnStage s) { merged_ << stage::name(s); });
        QCoro::waitFor(unified().initialize());
    }
    void cleanupTestCase() {
        if (engines_) {
            QCoro::waitFor(unified().stopVpn(false));
            waitIdle();
        }
        engines_.reset();
        if (service_.state() != QProcess::NotRunning) {
            service_.terminate();
            service_.waitForFinished(20000);
        }
    }

    // OpenVPN -> WireGuard -> WireGuard (another server) -> IKEv2 -> OpenVPN
    // with the kill switch on (IKEv2 where the script found strongSwan).
    void switchingProtocolsLeaksNothing() {
        PingProbe probe(kOutside);
        QVERIFY(probe.started());

        // The first connection: the kill switch arms once it is up.
        const Hop first = openVpn();
        QCOMPARE(QCoro::waitFor(unified().startVpn(first.config, true)), StartResult::accepted);
        QTRY_COMPARE_WITH_TIMEOUT(unified().stage(), std::optional(VpnStage::connected), kBound);
        QTRY_VERIFY_WITH_TIMEOUT(firewallArmed(), kBound);
        QVERIFY(pings(first.peer));

        QList<Hop> tour = {wireguard('A'), wireguard('B')};
        if (!env("TIRN_E2E_IKEV2_SERVER").isEmpty())
            tour << ikev2();
        else
            qWarning("strongSwan missing: the tour leaves IKEv2 out");
        tour << openVpn();
        for (const Hop& hop : tour) {
            QVERIFY(resetLeakCounters());
            merged_.clear();
            QCOMPARE(QCoro::waitFor(unified().switchServer(hop.config, true)),
                     StartResult::accepted);
            QTRY_COMPARE_WITH_TIMEOUT(unified().stage(), std::optional(VpnStage::connected),
                                      kBound);
            const e2e::Leaks leaks = e2e::leakCounters();
            qInfo("leak check, switching to %s: %s (stages %s)", qPrintable(hop.name),
                  qPrintable(e2e::describe(leaks)), qPrintable(merged_.join(' ')));
            QVERIFY(leaks.sent > 0);
            QCOMPARE(leaks.probe, 0);
            QVERIFY(firewallArmed());
            QCOMPARE(unified().activeProtocol(), hop.config.protocol);
            QCOMPARE(store_->get(pref::win_active_protocol),
                     pref::OptText(VpnProtocolLabel::key(hop.config.protocol)));
            QTRY_VERIFY_WITH_TIMEOUT(pings(hop.peer), kBound);
            if (hop.config.protocol != VpnProtocol::wireguard)
                QCOMPARE(lastIpv6Request(), QStringLiteral("BLOCK_IPV6_OUT"));
        }

        QCoro::waitFor(unified().stopVpn(false));
        waitIdle();
        QCOMPARE(unified().stage(), std::optional(VpnStage::disconnected));
        QTRY_VERIFY_WITH_TIMEOUT(!firewallArmed(), kBound);
    }
};

QTEST_GUILESS_MAIN(UnifiedEngineE2eTest)
#include "unified_engine_e2e_test.moc"
