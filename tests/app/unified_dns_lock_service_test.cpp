// The DNS lock requests of the unified engine reaching the real service
// (console mode, Windows tools shimmed) through the real OpenVPN engine's
// pipe client, while fake engines publish a burst of stages. Each request
// takes the service a while (it runs the firewall and resolver tools), so
// requests sent side by side would reach it, and take its lock, in any
// order; the service must see exactly the changes of the merged stage, in
// the order they happened, and end in the last one.
#include <qcoro/qcorotask.h>
#include <QTemporaryDir>
#include <QTest>
#include <sstream>

#include "controller/pref.h"
#include "service/unified_vpn_engine.h"
#include "service/windows_vpn_engine.h"
#include "shimmed_service.h"
#include "unified_fakes.h"

using namespace tirn;
using namespace tirn::test;

namespace {

constexpr int kBound = 60000;  // ms

// The DNS lock requests in the service's log, in the order it received them,
// and the state each one left.
struct ServiceView {
    QStringList received;
    QStringList applied;
};

ServiceView readServiceLog(const std::string& log) {
    ServiceView view;
    std::istringstream in(log);
    for (std::string raw; std::getline(in, raw);) {
        const QString line = QString::fromStdString(raw);
        const qsizetype at = line.indexOf("Received command: DNS_");
        if (at >= 0) view.received << line.mid(at + int(qstrlen("Received command: ")));
        if (line.contains("DNS lock on") || line.contains("DNS lock: no physical adapter"))
            view.applied << "on";
        if (line.endsWith("DNS lock off")) view.applied << "off";
    }
    return view;
}

}  // namespace

class UnifiedDnsLockServiceTest : public QObject {
    Q_OBJECT

  private slots:
    void requestsReachTheServiceInOrder() {
        ShimmedService service;
        QVERIFY(service.wait_until_serving());
        qputenv("TIRNVPN_PIPE", QByteArray::fromStdString(service.socket()));

        QTemporaryDir dir;
        PreferenceStore store(dir.path());
        store.write("win_active_protocol", "ikev2");
        Journal journal = std::make_shared<QStringList>();
        FakeEngine openVpn("openvpn", journal), ikev2("ikev2", journal),
            wireguard("wireguard", journal);
        auto killSwitch = std::make_shared<FakeKillSwitch>();
        killSwitch->journal = journal;
        WindowsVpnEngine guards;  // its setDnsLock: the real pipe client
        UnifiedVpnEngine::Parts parts;
        parts.openVpn = &openVpn;
        parts.ikev2 = &ikev2;
        parts.wireguard = &wireguard;
        parts.killSwitch = killSwitch->ops(killSwitch);
        parts.guards = unified::GuardOps::of(guards);
        UnifiedVpnEngine engine(store, std::move(parts));

        // One burst, all within one turn of the event loop.
        const QList<VpnStage> burst = {
            VpnStage::prepare,     VpnStage::connecting,   VpnStage::connected,
            VpnStage::reconnect,   VpnStage::connected,    VpnStage::reconnect,
            VpnStage::connected,   VpnStage::disconnected, VpnStage::prepare,
            VpnStage::connected,   VpnStage::denied,       VpnStage::connected,
            VpnStage::disconnected};
        QStringList expected;
        std::optional<bool> last;
        for (VpnStage s : burst) {
            ikev2.publish(s);
            const bool on = s == VpnStage::connected;
            if (last != on) expected << (on ? "on" : "off");
            last = on;
        }
        // A stale engine's stages in between change nothing.
        openVpn.publish(VpnStage::connected);

        QCoro::waitFor(engine.idle());
        QStringList requests;
        for (const QString& state : expected)
            requests << (state == "on" ? "DNS_LOCK" : "DNS_UNLOCK");
        QTRY_COMPARE_WITH_TIMEOUT(readServiceLog(service.log()).received, requests, kBound);
        const ServiceView view = readServiceLog(service.log());
        QCOMPARE(view.applied, expected);
    }
};

QTEST_GUILESS_MAIN(UnifiedDnsLockServiceTest)
#include "unified_dns_lock_service_test.moc"
