// UnifiedVpnEngine against fake engines (unified_fakes.h): which engine
// answers, what happens when the protocol changes, the merged stream, the
// kill switch armed once connected, the switch block and its limit, stops
// that keep the kill switch, the DNS lock requests, and the address and port
// lists read from configurations. The order of the DNS lock at the real
// service is unified_dns_lock_service_test.
#include <QJsonValue>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "controller/pref.h"
#include "log_capture.h"
#include "service/unified_vpn_engine.h"
#include "service/unified_vpn_engine_addresses.h"
#include "unified_fakes.h"

using namespace tirn;
using namespace tirn::test;
using namespace std::chrono_literals;

namespace {

// Ceiling for the QTRY waits only. They return as soon as their condition holds, so a large value
// costs time just when a test fails.
constexpr int kBound = 10000;  // ms

// The second remote names no port, so it stands for the default 1194, which the first remote
// already gives; with the port line the list read from here is "1194,443". The CRLF line ends make
// the parsers cope with a trailing carriage return.
const QString kOpenVpnProfile = QStringLiteral(
    "client\r\n"
    "dev tun\r\n"
    "remote 192.0.2.10 1194\r\n"
    "remote 192.0.2.11\r\n"
    "port 443\r\n");
const QString kWireguardText = QStringLiteral(
    "[Interface]\n"
    "Address = 10.66.0.2/32\n"
    "[Peer]\n"
    "Endpoint = 192.0.2.20:51820\n"
    "AllowedIPs = 0.0.0.0/0\n");

VpnConfig configFor(VpnProtocol protocol, const QString& server) {
    VpnConfig config;
    config.protocol = protocol;
    config.serverAddress = server;
    if (protocol == VpnProtocol::openVpn)
        config.configText = QString(kOpenVpnProfile).replace("192.0.2.10", server);
    if (protocol == VpnProtocol::wireguard)
        config.configText = QString(kWireguardText).replace("192.0.2.20", server);
    return config;
}

QString key(VpnProtocol protocol) {
    return VpnProtocolLabel::key(protocol);
}

// Host names resolve from a table; "slow.example" never answers.
unified::HostLookup tableLookup() {
    // Known names are answered inside the call itself, before it returns. A name outside the table
    // falls through without calling done, and that is how "slow.example" forces the caller to rely
    // on its own time limit. "missing.example" differs: it does answer, with an empty list.
    return [](const QString& host, QObject*, std::function<void(QStringList)> done) {
        if (host == "vpn.example") done({"192.0.2.30", "192.0.2.31"});
        if (host == "dual.example") done({"2001:db8::5", "192.0.2.40"});
        if (host == "missing.example") done({});
    };
}

// The unified engine over fakes, with the journal every fake writes to.
struct Rig {
    // Declaration order matters here. The engine is built from *store and raw pointers to the
    // fakes, and members are destroyed in reverse order, so declaring it after them makes it go
    // first. The directory comes before the store because the store is opened on its path.
    QTemporaryDir dir;
    std::unique_ptr<PreferenceStore> store;
    Journal journal = std::make_shared<QStringList>();
    std::unique_ptr<FakeEngine> openVpn, ikev2, wireguard;
    std::shared_ptr<FakeKillSwitch> ks = std::make_shared<FakeKillSwitch>();
    std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
    std::unique_ptr<UnifiedVpnEngine> engine;
    QStringList merged;
    // What reached the DNS lock seam, in order.
    QStringList dnsLock;

    // With nullopt the preference stays absent, which is not the same as storing a JSON null. The
    // value is written before the engine is built, as it would be after a restart of the
    // application.
    explicit Rig(std::optional<QJsonValue> storedActive = std::nullopt,
                 unified::HostLookup lookup = tableLookup()) {
        store = std::make_unique<PreferenceStore>(dir.path());
        if (storedActive) store->write("win_active_protocol", *storedActive);
        ks->journal = journal;
        openVpn = std::make_unique<FakeEngine>("openvpn", journal);
        ikev2 = std::make_unique<FakeEngine>("ikev2", journal);
        wireguard = std::make_unique<FakeEngine>("wireguard", journal);
        // Marks the one fake that deals with the kill switch itself. The expected journals build
        // on it: after a WireGuard start or stop there is no separate "ks enable" or "ks disable",
        // while OpenVPN and IKEv2 need the unified engine to issue them.
        wireguard->holdsKillSwitch = true;
        UnifiedVpnEngine::Parts parts;
        parts.openVpn = openVpn.get();
        parts.ikev2 = ikev2.get();
        parts.wireguard = wireguard.get();
        parts.killSwitch = ks->ops(ks);
        // A plain lambda that hands back the task of a member coroutine. The coroutine then gets
        // the Rig as its own parameter and does not depend on the captures of a lambda object that
        // may be gone when it resumes.
        parts.guards.setDnsLock = [this](bool on, QString ports) {
            return recordDnsLock(on, ports);
        };
        parts.guards.cleanupStaleGuards = [j = journal]() -> QCoro::Task<> {
            *j << "openvpn cleanupStaleGuards";
            co_return;
        };
        parts.lookup = std::move(lookup);
        parts.timers = timers->factory(timers);
        // Short, so that a host name without an answer delays a start by a fraction of a second
        // and not by a production limit.
        parts.timings.lookupLimit = 200ms;
        engine = std::make_unique<UnifiedVpnEngine>(*store, std::move(parts));
        // Stages are recorded from here on, so whatever the constructor might emit is not in the
        // list. The engine is also the context object, which ends the connection together with it.
        QObject::connect(engine.get(), &TunnelFacade::stageChanged, engine.get(),
                         [this](VpnStage s) { merged << stage::name(s); });
    }
    // Writes the request in one line, for example "DNS_LOCK|1194,443", or "DNS_LOCK|" when the
    // configuration has no ports. The "OK" it returns is the text the log lines "[DNS] Leak lock
    // on: OK" are checked for.
    QCoro::Task<std::optional<QString>> recordDnsLock(bool on, QString ports) {
        dnsLock << (on ? "DNS_LOCK|" + ports : QStringLiteral("DNS_UNLOCK"));
        co_return QStringLiteral("OK");
    }
    FakeEngine& fake(VpnProtocol protocol) {
        return protocol == VpnProtocol::openVpn ? *openVpn
               : protocol == VpnProtocol::ikev2 ? *ikev2
                                                : *wireguard;
    }
    // Returns once the engine has accepted or cancelled the start. The tunnel is not up at that
    // point: a test has to publish "connected" on the fake to get there.
    StartResult start(VpnProtocol protocol, const QString& server, bool killSwitch = false) {
        return QCoro::waitFor(engine->startVpn(configFor(protocol, server), killSwitch));
    }
    StartResult switchTo(VpnProtocol protocol, const QString& server, bool killSwitch = false) {
        return QCoro::waitFor(engine->switchServer(configFor(protocol, server), killSwitch));
    }
    // Lets the work that a published stage sets off, such as arming the kill switch or asking for
    // the DNS lock, finish before a test reads the lists.
    void idle() { QCoro::waitFor(engine->idle()); }
    // Up on `protocol`, with the journal and the merged stages cleared.
    void connected(VpnProtocol protocol, const QString& server, bool killSwitch = false) {
        // The wait has to come before the clearing. Otherwise a late "ks enable" or DNS request of
        // this first connection would land in the emptied lists and be taken for part of the step
        // under test.
        QCOMPARE(start(protocol, server, killSwitch), StartResult::accepted);
        fake(protocol).publish(VpnStage::connected);
        idle();
        journal->clear();
        merged.clear();
        dnsLock.clear();
    }
    // The journal without the fakes' background clean-ups, whose moment is
    // not the subject.
    QStringList actions() const {
        // Filters a copy, so the journal itself keeps the clean-up lines for tests that compare
        // their position.
        QStringList list = *journal;
        list.removeIf([](const QString& line) { return line.endsWith("clean-up done"); });
        return list;
    }
    QString storedActive() const { return store->get(pref::win_active_protocol).value_or(""); }
};

}  // namespace

class UnifiedVpnEngineTest : public QObject {
    Q_OBJECT

  private slots:
    // The engine last used answers (WireGuard on a fresh install), also
    // across a restart of the application.
    void storedProtocolPicksTheEngine_data() {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("absent");
        QTest::addColumn<VpnProtocol>("expected");
        // The separate "absent" column is needed because QJsonValue() is null, which is itself a
        // storable value. The flag makes the test pass nullopt and store nothing.
        QTest::newRow("absent") << QJsonValue() << true << VpnProtocol::wireguard;
        QTest::newRow("openvpn") << QJsonValue("openvpn") << false << VpnProtocol::openVpn;
        QTest::newRow("ikev2") << QJsonValue("ikev2") << false << VpnProtocol::ikev2;
        QTest::newRow("wireguard") << QJsonValue("wireguard") << false << VpnProtocol::wireguard;
        // Keys are matched exactly, so "IKEv2" is not "ikev2". A text that matches no key gives
        // OpenVPN, whereas the number 2 in the next row is treated like an absent value and gives
        // WireGuard.
        QTest::newRow("unknown text") << QJsonValue("IKEv2") << false << VpnProtocol::openVpn;
        QTest::newRow("not a text") << QJsonValue(2) << false << VpnProtocol::wireguard;
    }
    void storedProtocolPicksTheEngine() {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, absent);
        QFETCH(VpnProtocol, expected);
        Rig rig(absent ? std::nullopt : std::optional<QJsonValue>(stored));
        // Each fake gets a different stage, so the stage the unified engine reports shows which
        // fake it listens to. Only WireGuard is connected, which is why isConnected() is expected
        // to be true for that protocol alone.
        rig.openVpn->publish(VpnStage::connecting);
        rig.ikev2->publish(VpnStage::denied);
        rig.wireguard->publish(VpnStage::connected);
        const std::map<VpnProtocol, VpnStage> stages = {
            {VpnProtocol::openVpn, VpnStage::connecting},
            {VpnProtocol::ikev2, VpnStage::denied},
            {VpnProtocol::wireguard, VpnStage::connected}};

        QCOMPARE(rig.engine->activeProtocol(), expected);
        QCOMPARE(rig.engine->stage(), stages.at(expected));
        QCOMPARE(rig.engine->isConnected(), expected == VpnProtocol::wireguard);
        // Only the active engine's stages reached the merged stream.
        QCOMPARE(rig.merged, QStringList{stage::name(stages.at(expected))});
        QCoro::waitFor(rig.engine->initialize());
        QVERIFY(rig.journal->contains(key(expected) + " initialize"));
        // The filter matches the "initialize" line of whichever engine wrote one. A single hit,
        // together with the check above, proves that the two inactive engines were left alone.
        QCOMPARE(rig.journal->filter("initialize").size(), 1);
        // The clean-up of stale guards is expected in every row, whichever protocol is active. It
        // may finish after initialize() has returned, so the test waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(rig.journal->contains("openvpn cleanupStaleGuards"), kBound);
    }

    // A protocol change stops the old engine and waits for its clean-up
    // before anything of the new start; the kill switch is kept on the way.
    void protocolChangeStopsTheOldEngineFirst_data() {
        QTest::addColumn<VpnProtocol>("from");
        QTest::addColumn<VpnProtocol>("to");
        QTest::addColumn<bool>("killSwitch");
        QTest::addColumn<QStringList>("expected");
        // In a "ks allow" line the servers stand before the bar. The part after it is empty before
        // the start, because no tunnel exists yet, and is filled in the second "ks allow", which
        // follows "ks tunnels" once the new engine is connected. Only then comes "ks enable".
        QTest::newRow("WireGuard to IKEv2, kill switch on")
            << VpnProtocol::wireguard << VpnProtocol::ikev2 << true
            << QStringList{"wireguard stop keep=1",
                           "wireguard clean-up done",
                           "ks allow 192.0.2.2|",
                           "ikev2 start 192.0.2.2 ks=1",
                           "ks tunnels",
                           "ks allow 192.0.2.2|10.9.0.2",
                           "ks enable"};
        QTest::newRow("WireGuard to IKEv2, kill switch off")
            << VpnProtocol::wireguard << VpnProtocol::ikev2 << false
            << QStringList{"wireguard stop keep=0", "wireguard clean-up done",
                           "ks allow 192.0.2.2|", "ikev2 start 192.0.2.2 ks=0", "ks disable"};
        // OpenVPN is stopped with keep=0 although the kill switch is on; only WireGuard is told to
        // keep it. That no "ks disable" stands between the stop and the later "ks enable" shows
        // that the protection is not dropped on the way.
        QTest::newRow("OpenVPN to IKEv2 (the IPv6 block changes hands)")
            << VpnProtocol::openVpn << VpnProtocol::ikev2 << true
            << QStringList{"openvpn stop keep=0",
                           "openvpn clean-up done",
                           "ks allow 192.0.2.2|",
                           "ikev2 start 192.0.2.2 ks=1",
                           "ks tunnels",
                           "ks allow 192.0.2.2|10.9.0.2",
                           "ks enable"};
        QTest::newRow("IKEv2 to OpenVPN")
            << VpnProtocol::ikev2 << VpnProtocol::openVpn << false
            << QStringList{"ikev2 stop keep=0", "ikev2 clean-up done",
                           "ks allow 192.0.2.2,192.0.2.11|", "openvpn start 192.0.2.2 ks=0",
                           "ks disable"};
        // WireGuard arms the kill switch itself.
        QTest::newRow("OpenVPN to WireGuard")
            << VpnProtocol::openVpn << VpnProtocol::wireguard << true
            << QStringList{"openvpn stop keep=0", "openvpn clean-up done", "ks allow 192.0.2.2|",
                           "wireguard start 192.0.2.2 ks=1"};
    }
    void protocolChangeStopsTheOldEngineFirst() {
        QFETCH(VpnProtocol, from);
        QFETCH(VpnProtocol, to);
        QFETCH(bool, killSwitch);
        QFETCH(QStringList, expected);
        Rig rig;
        rig.connected(from, "192.0.2.1", killSwitch);

        // Uses startVpn and not switchServer. That is why the rows with the kill switch off show
        // no lines of a switch block before the stop of the old engine.
        QCOMPARE(rig.start(to, "192.0.2.2", killSwitch), StartResult::accepted);
        rig.fake(to).publish(VpnStage::connected);
        rig.idle();

        // Compares the raw journal and not actions(), since the place of "clean-up done" before
        // the new "ks allow" and "start" is the very thing being tested.
        QCOMPARE(*rig.journal, expected);
        QCOMPARE(rig.engine->activeProtocol(), to);
        QCOMPARE(rig.storedActive(), key(to));
        QVERIFY(rig.engine->isConnected());
        // The old engine's stop still showed; the new engine's stages follow.
        QCOMPARE(rig.merged.first(), stage::name(killSwitch && from == VpnProtocol::wireguard
                                                     ? VpnStage::killSwitchActive
                                                     : VpnStage::disconnected));
        QCOMPARE(rig.merged.last(), stage::name(VpnStage::connected));
    }

    // A "connected" of an engine switched away from reaches nobody and locks
    // nothing; the active engine's does both.
    void staleStagesOfAnotherEngineAreDropped() {
        Rig rig;
        // A fresh Rig is on WireGuard, so this start makes IKEv2 active and leaves WireGuard as
        // the engine switched away from. OpenVPN has not been active at all; both must be ignored
        // alike.
        QCOMPARE(rig.start(VpnProtocol::ikev2, "192.0.2.2"), StartResult::accepted);
        rig.idle();
        rig.merged.clear();

        rig.openVpn->publish(VpnStage::connected);
        rig.wireguard->publish(VpnStage::connected);
        rig.idle();
        QVERIFY(rig.merged.isEmpty());
        QVERIFY(!rig.dnsLock.contains("DNS_LOCK|"));
        QVERIFY(!rig.engine->isConnected());

        rig.ikev2->publish(VpnStage::connected);
        rig.idle();
        QCOMPARE(rig.merged, QStringList{"connected"});
        // The port part is empty because an IKEv2 configuration from configFor has no text to read
        // ports from.
        QCOMPARE(rig.dnsLock.last(), QStringLiteral("DNS_LOCK|"));
    }

    // The lock follows the merged stage, one request per change, in order,
    // with the port list of the configuration that connected.
    void dnsLockFollowsTheMergedStage() {
        Rig rig;
        test::LogCapture logs;
        QCOMPARE(rig.start(VpnProtocol::openVpn, "192.0.2.10"), StartResult::accepted);
        // The stages are published back to back without waiting in between, so the lock requests
        // pile up and must still leave in order. Reconnect counts as not connected: it unlocks,
        // and the second "connected" locks again. That gives two locks and three unlocks, the
        // numbers the log is checked for below.
        for (VpnStage s : {VpnStage::authenticating, VpnStage::connected, VpnStage::reconnect,
                           VpnStage::connected, VpnStage::disconnected})
            rig.openVpn->publish(s);
        rig.idle();
        QCOMPARE(rig.dnsLock, (QStringList{"DNS_UNLOCK", "DNS_LOCK|1194,443", "DNS_UNLOCK",
                                           "DNS_LOCK|1194,443", "DNS_UNLOCK"}));
        QCOMPARE(logs.count("[DNS] Leak lock on: OK"), 2);
        QCOMPARE(logs.count("[DNS] Leak lock off: OK"), 3);
    }

    void portLists_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("remote with port, remote without, port line")
            << kOpenVpnProfile << "1194,443";
        QTest::newRow("WireGuard endpoint") << kWireguardText << "51820";
        // The colons inside the brackets belong to the address; the port is what follows the
        // closing bracket.
        QTest::newRow("IPv6 endpoint") << "Endpoint = [2001:db8::1]:51821"
                                       << "51821";
        // An endpoint without a port adds nothing. Unlike an OpenVPN remote it has no default to
        // fall back on.
        QTest::newRow("endpoint without port") << "Endpoint = vpn.example"
                                               << "";
        // The remote has no port of its own, so OpenVPN's default 1194 is added. It comes after
        // 1195 although the remote stands first in the text: ports that are written out precede
        // the default.
        QTest::newRow("remote with a protocol, no port") << "remote vpn.example\nport 1195"
                                                         << "1195,1194";
        // Keywords are matched without regard to case, and a third word that is not a number
        // counts as no port, which again leads to 1194.
        QTest::newRow("remote with a word for a port") << "REMOTE vpn.example udp"
                                                       << "1194";
        // Pins both ends of the range: 0 and 65536 are dropped, 65535 is the highest port kept.
        QTest::newRow("out of range dropped") << "port 0\nport 65536\nremote a 65535"
                                              << "65535";
        QTest::newRow("duplicates once, first seen first")
            << "remote a 443\nremote b 1194\nport 443"
            << "443,1194";
        // These lines contain "remote" and "port" only as parts of longer words. Keywords must
        // match whole, and without a real remote line the default 1194 is not added either.
        QTest::newRow("other lines ignored") << "remote-random\nlport 5000\nproto udp"
                                             << "";
    }
    void portLists() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(unified::vpnPorts(text), expected);
    }

    void serverAddresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("expected");
        // The server address is trimmed of its blanks and comes after the addresses found in the
        // text.
        QTest::newRow("OpenVPN remotes and the server address")
            << kOpenVpnProfile << " 192.0.2.12 "
            << QStringList{"192.0.2.10", "192.0.2.11", "192.0.2.12"};
        QTest::newRow("WireGuard endpoint") << kWireguardText << "" << QStringList{"192.0.2.20"};
        // Results keep the order of the text: two addresses for the first name, then the one IPv4
        // address of the second, whose IPv6 answer is dropped.
        QTest::newRow("host names looked up, IPv4 only")
            << "remote vpn.example 1194\nEndpoint = dual.example:51820"
            << "" << QStringList{"192.0.2.30", "192.0.2.31", "192.0.2.40"};
        QTest::newRow("IPv6 left out") << "Endpoint = [2001:db8::1]:51820"
                                       << "2001:db8::2" << QStringList{};
        // One name answers with an empty list and one not at all, so this row ends only through
        // the 200 ms limit. The literal address after them must still be in the result.
        QTest::newRow("failed and late lookups add nothing")
            << "remote missing.example\nremote slow.example\nremote 192.0.2.9"
            << "" << QStringList{"192.0.2.9"};
        QTest::newRow("duplicates once") << "remote 192.0.2.9 1194\nremote 192.0.2.9 443"
                                         << "192.0.2.9" << QStringList{"192.0.2.9"};
    }
    void serverAddresses() {
        QFETCH(QString, text);
        QFETCH(QString, server);
        QFETCH(QStringList, expected);
        VpnConfig config;
        config.configText = text;
        config.serverAddress = server;
        QCOMPARE(QCoro::waitFor(unified::serverIps(config, tableLookup(), 200ms)), expected);
    }

    // With the kill switch off, a switch from a connected server holds
    // traffic until the new one is up, and lets go when it fails or takes
    // longer than the limit.
    void switchBlock_data() {
        // "released" holds the reason expected in the log, and an empty text means that no release
        // may be logged. The outcome is a small script: "connected+timeout" connects first and
        // fires the timer afterwards, which must then do nothing.
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("storedKillSwitch");
        QTest::addColumn<QString>("released");
        QTest::newRow("connects") << "connected" << false << "";
        QTest::newRow("denied") << "denied" << false << "switch failed";
        QTest::newRow("times out") << "timeout" << false << "timeout";
        QTest::newRow("times out, kill switch preference on") << "timeout" << true << "";
        QTest::newRow("connected before the limit") << "connected+timeout" << false << "";
    }
    void switchBlock() {
        QFETCH(QString, outcome);
        QFETCH(bool, storedKillSwitch);
        QFETCH(QString, released);
        Rig rig;
        rig.connected(VpnProtocol::openVpn, "192.0.2.1");
        // Set after the first connection, while the switch below is still called with the kill
        // switch off. So only the stored preference tells the two timeout rows apart: with it on,
        // the limit passes without a "ks disable".
        rig.store->set(pref::kill_switch, storedKillSwitch);
        test::LogCapture logs;

        QCOMPARE(rig.switchTo(VpnProtocol::openVpn, "192.0.2.2"), StartResult::accepted);
        QCOMPARE(rig.journal->mid(0, 4),
                 (QStringList{"ks tunnels", "ks allow 192.0.2.1,192.0.2.11,192.0.2.2|10.9.0.2",
                              "ks enable", "ks allow 192.0.2.2,192.0.2.11|"}));
        QVERIFY(logs.contains("[VPN] Switch block engaged (kill switch off)"));
        QVERIFY(rig.engine->switchBlockEngaged());
        // The fake timer only records the limit. Calling fire() later stands for the 60 seconds
        // having passed, so no test waits for them.
        QCOMPARE(rig.timers->last->limit, 60000ms);
        // Cleared so that a "ks disable" found below can only come from the outcome, not from the
        // setup or the switch.
        rig.journal->clear();

        if (outcome.startsWith("connected")) rig.openVpn->publish(VpnStage::connected);
        if (outcome == "denied") rig.openVpn->publish(VpnStage::denied);
        if (outcome.endsWith("timeout")) rig.timers->fire();
        rig.idle();

        // True for every outcome, also when the limit passes with the preference on. In that case
        // the switch block ends as a state of its own, but the kill switch is left armed.
        QVERIFY(!rig.engine->switchBlockEngaged());
        if (released.isEmpty()) {
            QVERIFY(!logs.contains("Switch block released"));
        } else {
            QVERIFY(logs.contains("[VPN] Switch block released (" + released + ")"));
            QVERIFY(rig.journal->contains("ks disable"));
        }
        // Once up, the arming rule of the new start decides (here: off).
        if (outcome.startsWith("connected")) QCOMPARE(*rig.journal, QStringList{"ks disable"});
        if (storedKillSwitch) QVERIFY(!rig.journal->contains("ks disable"));
    }

    // No block when the kill switch covers the gap, when nothing is up, or
    // when the kill switch cannot be armed.
    void noSwitchBlock_data() {
        QTest::addColumn<bool>("killSwitch");
        QTest::addColumn<bool>("connectedBefore");
        QTest::addColumn<bool>("enableWorks");
        QTest::addColumn<QString>("failure");
        // Each row removes one condition for the block: the gap is already covered, there is no
        // connection to protect, or arming fails. Only the last one is an error and has to be
        // logged.
        QTest::newRow("kill switch on") << true << true << true << "";
        QTest::newRow("not connected") << false << false << true << "";
        QTest::newRow("kill switch refuses")
            << false << true << false << "[VPN] Switch block failed: the kill switch was not armed";
    }
    void noSwitchBlock() {
        QFETCH(bool, killSwitch);
        QFETCH(bool, connectedBefore);
        QFETCH(bool, enableWorks);
        QFETCH(QString, failure);
        Rig rig;
        if (connectedBefore) rig.connected(VpnProtocol::wireguard, "192.0.2.1", killSwitch);
        // Changed only after the first connection, so that just the arming for the switch block is
        // refused.
        rig.ks->enableWorks = enableWorks;
        test::LogCapture logs;
        QCOMPARE(rig.switchTo(VpnProtocol::wireguard, "192.0.2.2", killSwitch),
                 StartResult::accepted);
        QVERIFY(!rig.engine->switchBlockEngaged());
        QVERIFY(!logs.contains("Switch block engaged"));
        if (!failure.isEmpty()) QVERIFY(logs.contains(failure));
        // The new start goes ahead in all rows. A block that could not be armed is reported, but
        // does not stop the user from changing servers.
        QVERIFY(rig.journal->contains(
            QStringLiteral("wireguard start 192.0.2.2 ks=%1").arg(killSwitch)));
    }

    // A stop that keeps the kill switch on OpenVPN or IKEv2 holds it and says
    // so; turning the kill switch off ends the hold.
    void keepKillSwitchOnStop_data() {
        QTest::addColumn<VpnProtocol>("protocol");
        QTest::newRow("OpenVPN") << VpnProtocol::openVpn;
        QTest::newRow("IKEv2") << VpnProtocol::ikev2;
    }
    void keepKillSwitchOnStop() {
        QFETCH(VpnProtocol, protocol);
        Rig rig;
        rig.store->set(pref::kill_switch, true);
        rig.connected(protocol, "192.0.2.1", true);
        rig.ks->blocking = true;

        QCoro::waitFor(rig.engine->stopVpn(true));
        // The engine itself is stopped with keep=0 even though stopVpn(true) was called. The
        // unified engine does the holding through the kill switch, after the stop.
        QCOMPARE(rig.actions(), (QStringList{key(protocol) + " stop keep=0", "ks enable"}));
        // The fake's own "disconnected" passes first, then the unified engine adds
        // "kill_switch_active", which is the stage it goes on reporting.
        QCOMPARE(rig.merged, (QStringList{"disconnected", "kill_switch_active"}));
        QCOMPARE(rig.engine->stage(), VpnStage::killSwitchActive);
        QVERIFY(rig.engine->isKillSwitchBlocking());
        rig.journal->clear();
        rig.merged.clear();

        QCoro::waitFor(rig.engine->updateKillSwitch(false));
        // No engine line may appear here: the tunnel is already down, so ending the hold only
        // touches the kill switch and takes the stage back to "disconnected".
        QCOMPARE(rig.actions(), QStringList{"ks update 0"});
        QCOMPARE(rig.merged, QStringList{"disconnected"});
        QCOMPARE(rig.engine->stage(), VpnStage::disconnected);
        rig.store->set(pref::kill_switch, false);
        QVERIFY(!rig.engine->isKillSwitchBlocking());
    }

    // The WireGuard engine keeps or drops the kill switch itself.
    void stopsWithAndWithoutTheKillSwitch_data() {
        QTest::addColumn<VpnProtocol>("protocol");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("last");
        // The WireGuard rows hold nothing but the engine's stop, with the keep flag passed
        // through. For the other two protocols the unified engine has to follow the stop with its
        // own "ks disable".
        QTest::newRow("WireGuard, keep")
            << VpnProtocol::wireguard << true << QStringList{"wireguard stop keep=1"}
            << "kill_switch_active";
        QTest::newRow("WireGuard") << VpnProtocol::wireguard << false
                                   << QStringList{"wireguard stop keep=0"} << "disconnected";
        QTest::newRow("OpenVPN") << VpnProtocol::openVpn << false
                                 << QStringList{"openvpn stop keep=0", "ks disable"}
                                 << "disconnected";
        QTest::newRow("IKEv2") << VpnProtocol::ikev2 << false
                               << QStringList{"ikev2 stop keep=0", "ks disable"} << "disconnected";
    }
    void stopsWithAndWithoutTheKillSwitch() {
        QFETCH(VpnProtocol, protocol);
        QFETCH(bool, keep);
        QFETCH(QStringList, expected);
        QFETCH(QString, last);
        Rig rig;
        rig.connected(protocol, "192.0.2.1", keep);
        QCoro::waitFor(rig.engine->stopVpn(keep));
        QCOMPARE(rig.actions(), expected);
        QCOMPARE(rig.merged.last(), last);
    }

    // Turning the kill switch on while connected arms it with a fresh
    // allow-list; while not connected the next start arms it.
    void killSwitchTurnedOn_data() {
        QTest::addColumn<VpnProtocol>("protocol");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("expected");
        // The allow-list is built anew from the running configuration and the current tunnel.
        // WireGuard, two rows down, only gets the change passed on as "ks update 1".
        QTest::newRow("OpenVPN, connected")
            << VpnProtocol::openVpn << true
            << QStringList{"ks tunnels", "ks allow 192.0.2.1,192.0.2.11|10.9.0.2", "ks enable"};
        QTest::newRow("IKEv2, not connected") << VpnProtocol::ikev2 << false << QStringList{};
        QTest::newRow("WireGuard") << VpnProtocol::wireguard << true << QStringList{"ks update 1"};
    }
    void killSwitchTurnedOn() {
        QFETCH(VpnProtocol, protocol);
        QFETCH(bool, connected);
        QFETCH(QStringList, expected);
        Rig rig;
        rig.connected(protocol, "192.0.2.1");
        // The Rig was connected with the kill switch off; a denied stage then takes it out of that
        // state. Turning the kill switch on must now leave no trace in the journal.
        if (!connected) rig.fake(protocol).publish(VpnStage::denied);
        rig.journal->clear();
        QCoro::waitFor(rig.engine->updateKillSwitch(true));
        QCOMPARE(*rig.journal, expected);
    }

    // A stop while a start is still getting ready (here: looking a host
    // name up) cancels it: the engine is never asked to start.
    void stopCancelsAStartGettingReady() {
        // Declared before the Rig because the lookup lambda writes to it by reference, so it has
        // to outlive the engine.
        std::function<void(QStringList)> answer;
        Rig rig(std::nullopt,
                [&answer](const QString&, QObject*, std::function<void(QStringList)> done) {
                    answer = std::move(done);
                });
        VpnConfig config = configFor(VpnProtocol::openVpn, "vpn.example");
        // Without the text, serverAddress is the only host name left to look up, and one stored
        // callback is enough to steer the start.
        config.configText.clear();
        // The task is kept and not awaited. It runs by itself up to the lookup and stays suspended
        // there until the test calls the stored callback.
        QCoro::Task<StartResult> starting = rig.engine->startVpn(config, true);
        QTRY_VERIFY_WITH_TIMEOUT(bool(answer), kBound);
        // The stop is requested before the lookup is answered, so the start resumes with the
        // cancellation already in place. It must then return "cancelled" without allowing the
        // address or calling an engine, while the stop still ends with "ks disable".
        QCoro::Task<> stopping = rig.engine->stopVpn(false);
        answer({"192.0.2.30"});
        QCOMPARE(QCoro::waitFor(std::move(starting)), StartResult::cancelled);
        QCoro::waitFor(std::move(stopping));
        rig.idle();
        QVERIFY2(rig.journal->filter("start").isEmpty(), qPrintable(rig.journal->join('\n')));
        QVERIFY(!rig.journal->contains("ks allow 192.0.2.30|"));
        QCOMPARE(rig.actions().last(), QStringLiteral("ks disable"));
    }

    // A start that fails or is stopped arms nothing.
    void armsOnlyOnceConnected_data() {
        QTest::addColumn<VpnStage>("then");
        QTest::newRow("denied") << VpnStage::denied;
        QTest::newRow("disconnected") << VpnStage::disconnected;
    }
    void armsOnlyOnceConnected() {
        QFETCH(VpnStage, then);
        Rig rig;
        QCOMPARE(rig.start(VpnProtocol::ikev2, "192.0.2.1", true), StartResult::accepted);
        rig.ikev2->publish(VpnStage::authenticating);
        QVERIFY(!rig.journal->contains("ks enable"));
        rig.ikev2->publish(then);
        // The failed or stopped start has ended its wait for a connection. Were that wait still
        // open, this stage would arm the kill switch for a start that is over.
        rig.ikev2->publish(VpnStage::connected);  // a later one is not this start's
        rig.idle();
        QVERIFY(!rig.journal->contains("ks enable"));
    }

    void supportsAllThreeProtocols() {
        Rig rig;
        // The comparison includes the order, so WireGuard has to stay first in the list.
        QCOMPARE(
            rig.engine->supportedProtocols(),
            (QList<VpnProtocol>{VpnProtocol::wireguard, VpnProtocol::openVpn, VpnProtocol::ikev2}));
    }
};

QTEST_GUILESS_MAIN(UnifiedVpnEngineTest)
#include "unified_vpn_engine_test.moc"
