/*
 * Checks how a server record, the requested protocol and the protocols a device supports become an
 * ordered list of attempts. candidates builds that list; resolve picks the entry for an attempt
 * number, fills in its connection settings and gives nothing when the number lies outside the
 * list. Servers are made from short JSON texts, so each case shows the fields it depends on. The
 * functions are static and keep no state between calls, so a caller moves on by raising the
 * attempt number.
 */
#include <QTest>

#include "service/protocol_resolver.h"

using namespace tirn;

namespace {

Server server(const QString& json) {
    return Server::fromJson(json::parseObject(json));
}

// A device that supports everything, so the outcome depends on the server record alone.
const DeviceProtocols kAll = {VpnProtocol::wireguard, VpnProtocol::openVpn, VpnProtocol::ikev2};

// Serves all three protocols: a WireGuard profile, a UDP profile for OpenVPN, and an IKEv2 host
// taken from the remote line, as no address is given. In a raw literal \n stays two characters;
// the JSON parser turns them into a line break.
const QString kFull = R"({"name":"de-1","vpn_credentials_username":"u",
    "vpn_credentials_password":"p","udp_configuration":"client\nremote de1.example.net 1194",
    "wireguard_configuration":"[Peer]\n  Endpoint = 203.0.113.7:51820"})";

}  // namespace

class ProtocolResolverTest : public QObject {
    Q_OBJECT
  private slots:
    // A TCP profile alone is enough for OpenVPN and becomes the config text. A UDP profile of two
    // blanks counts as none, so the server is not supported and ikev2Server is left with the
    // record's name.
    void serverSupport() {
        Server tcpOnly = server(R"({"name":"n","tcp_configuration":"remote t.example.net 443"})");
        QVERIFY(ProtocolResolver::serverSupports(tcpOnly, ProtocolChoice::openVpn));
        QCOMPARE(ProtocolResolver::configFor(tcpOnly, ProtocolChoice::openVpn).configText,
                 QString("remote t.example.net 443"));

        Server blankUdp = server(R"({"name":"fallback.example","udp_configuration":"  "})");
        QVERIFY(!ProtocolResolver::serverSupports(blankUdp, ProtocolChoice::openVpn));
        QCOMPARE(ProtocolResolver::configFor(blankUdp, ProtocolChoice::openVpn).configText,
                 QString());
        QCOMPARE(blankUdp.ikev2Server(), QString("fallback.example"));
    }

    // A host needs a dot and may hold no blank. An explicit address that breaks this gives no
    // host, while an empty one is passed over in favour of the remote line.
    void ikev2Hosts_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("host");  // "" = absent
        QTest::newRow("explicit") << R"({"ikev2_server_address":"ike.example.net"})"
                                  << "ike.example.net";
        QTest::newRow("with a space") << R"({"ikev2_server_address":"ike example.net"})"
                                      << "";
        QTest::newRow("without a dot") << R"({"ikev2_server_address":"localhost"})"
                                       << "";
        QTest::newRow("empty: the remote host")
            << R"({"ikev2_server_address":"","udp_configuration":"remote r.example.net 1194"})"
            << "r.example.net";
    }
    void ikev2Hosts() {
        QFETCH(QString, json);
        QFETCH(QString, host);
        QCOMPARE(ProtocolResolver::ikev2Host(server(json)).value_or(QString()), host);
    }

    void wireguardHosts() {
        // Blanks around the equals sign are skipped and the port is cut off. A profile without an
        // Endpoint line has no host, which is nullopt and not an empty text.
        QCOMPARE(ProtocolResolver::wireguardHost("[Peer]\nEndpoint = 203.0.113.7:51820"),
                 QString("203.0.113.7"));
        QCOMPARE(ProtocolResolver::wireguardHost("[Peer]\n Endpoint=[2001:db8::1]:51820"),
                 QString("2001"));
        QCOMPARE(ProtocolResolver::wireguardHost("[Peer]\nPublicKey = x"), std::nullopt);
    }

    // The server has no WireGuard profile, so the requested protocol drops out and the remaining
    // order applies: OpenVPN as attempt 0, IKEv2 as attempt 1. "substituted" records that the
    // result is not what was asked for.
    void explicitChoiceFallsBackToTheAutomaticOrder() {
        Server noWg = server(R"({"name":"n","ikev2_server_address":"ike.example.net",
            "vpn_credentials_username":"u","vpn_credentials_password":"p",
            "udp_configuration":"remote r.example.net 1194"})");
        QCOMPARE(ProtocolResolver::candidates(noWg, ProtocolChoice::wireguard, kAll),
                 (QList<ProtocolChoice>{ProtocolChoice::openVpn, ProtocolChoice::ikev2}));
        auto first = ProtocolResolver::resolve(noWg, ProtocolChoice::wireguard, kAll, "CA", 0);
        QVERIFY(first);
        QCOMPARE(first->choice, ProtocolChoice::openVpn);
        QVERIFY(first->substituted);
        auto second = ProtocolResolver::resolve(noWg, ProtocolChoice::wireguard, kAll, "CA", 1);
        QCOMPARE(second->choice, ProtocolChoice::ikev2);
        QCOMPARE(second->config.caCertificate, QString("CA"));
        QCOMPARE(second->config.serverAddress, QString("ike.example.net"));
        // With two candidates the valid attempts are 0 and 1. Both 2 and -1 give an empty result,
        // which tells a caller that nothing is left to try.
        QVERIFY(!ProtocolResolver::resolve(noWg, ProtocolChoice::wireguard, kAll, "CA", 2));
        QVERIFY(!ProtocolResolver::resolve(noWg, ProtocolChoice::wireguard, kAll, "CA", -1));
    }

    void automaticWalksTheFixedOrderAndIsNeverSubstituted() {
        Server full = server(kFull);
        QCOMPARE(ProtocolResolver::candidates(full, ProtocolChoice::automatic, kAll),
                 (QList<ProtocolChoice>{ProtocolChoice::wireguard, ProtocolChoice::openVpn,
                                        ProtocolChoice::ikev2}));
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto r = ProtocolResolver::resolve(full, ProtocolChoice::automatic, kAll, "", attempt);
            QVERIFY(r);
            // Automatic names no protocol, so even the third choice replaces nothing.
            QVERIFY(!r->substituted);
        }
        auto wg = ProtocolResolver::resolve(full, ProtocolChoice::automatic, kAll, "", 0);
        QCOMPARE(wg->config.serverAddress, QString("203.0.113.7"));
        QCOMPARE(wg->config.protocol, VpnProtocol::wireguard);

        // The device decides too: without IKEv2 it is never a candidate.
        const DeviceProtocols noIke = {VpnProtocol::wireguard, VpnProtocol::openVpn};
        QCOMPARE(ProtocolResolver::candidates(full, ProtocolChoice::ikev2, noIke),
                 (QList<ProtocolChoice>{ProtocolChoice::wireguard, ProtocolChoice::openVpn}));
        // A record with just a name has no profile or credentials to connect with, though the
        // device supports all three protocols.
        QVERIFY(!ProtocolResolver::usable(server(R"({"name":"bare"})"), kAll));
    }
};

QTEST_GUILESS_MAIN(ProtocolResolverTest)
#include "protocol_resolver_test.moc"
