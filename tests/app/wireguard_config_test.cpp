// The WireGuard configuration the engine writes: a file as given (hardened),
// the JSON forms (a whole file inside, or one composed from single fields),
// the hardening's own rules, and that what the application writes passes the
// service's check of WireGuard's keys.
#include <QTest>

#include "log_capture.h"
#include "model/vpn_config.h"
#include "protocol/wireguard_config_check.h"
#include "service/wireguard_config.h"

using namespace tirn;

namespace {

const QString kDnsLog = QStringLiteral("[WG] Config had no DNS line — injected fallback resolvers");
const QString kKeepaliveLog =
    QStringLiteral("[WG] Config had no PersistentKeepalive — injected 25s");

// Test keys: base64 of 32 bytes.
const QString kPrivate = QStringLiteral("AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=");
const QString kPublic = QStringLiteral("CAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg=");
const QString kPreshared = QStringLiteral("Dw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8PDw8=");

QString parsed(const QString& text) {
    VpnConfig config;
    config.protocol = VpnProtocol::wireguard;
    config.configText = text;
    return wireguard::parseConfig(config);
}

}  // namespace

class WireguardConfigTest : public QObject {
    Q_OBJECT
  private slots:
    void parse_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("dnsInjected");
        QTest::addColumn<bool>("keepaliveInjected");

        QTest::newRow("keepalive (any value) and DNS: unchanged")
            << "[Interface]\nPrivateKey = k\nDNS = 9.9.9.9\n\n[Peer]\nPublicKey = p\n"
               "PersistentKeepalive = 0\n"
            << "[Interface]\nPrivateKey = k\nDNS = 9.9.9.9\n\n[Peer]\nPublicKey = p\n"
               "PersistentKeepalive = 0"
            << false << false;
        QTest::newRow("lower-case dns= and persistentkeepalive= count, indented too")
            << "[Interface]\ndns=9.9.9.9\n[Peer]\n   persistentkeepalive=5"
            << "[Interface]\ndns=9.9.9.9\n[Peer]\n   persistentkeepalive=5" << false << false;
        QTest::newRow("two peers get a keepalive each")
            << "[Interface]\nDNS = 9.9.9.9\n[Peer]\nPublicKey = a\n[Peer]\nPublicKey = b"
            << "[Interface]\nDNS = 9.9.9.9\n[Peer]\nPublicKey = a\nPersistentKeepalive = 25\n"
               "[Peer]\nPublicKey = b\nPersistentKeepalive = 25"
            << false << true;
        // The keepalive goes after the section's last line, blank or not.
        QTest::newRow("two peers with blank lines between")
            << "[Interface]\nDNS = 9.9.9.9\n\n[Peer]\nPublicKey = a\n\n[Peer]\nPublicKey = b"
            << "[Interface]\nDNS = 9.9.9.9\n\n[Peer]\nPublicKey = a\n\nPersistentKeepalive = 25\n"
               "[Peer]\nPublicKey = b\nPersistentKeepalive = 25"
            << false << true;
        QTest::newRow("interface after the peer keeps its own end")
            << "[Peer]\nPublicKey = a\n[Interface]\nDNS = 9.9.9.9"
            << "[Peer]\nPublicKey = a\nPersistentKeepalive = 25\n[Interface]\nDNS = 9.9.9.9"
            << false << true;
        QTest::newRow("no DNS: fallback right after [Interface]")
            << "[Interface]\nPrivateKey = k\n[Peer]\nPublicKey = p\nPersistentKeepalive = 25"
            << "[Interface]\nDNS = 1.1.1.1, 1.0.0.1\nPrivateKey = k\n[Peer]\nPublicKey = p\n"
               "PersistentKeepalive = 25"
            << true << false;
        QTest::newRow("header matched trimmed and in any case")
            << "#x\n  [INTERFACE]  \nPrivateKey = k"
            << "#x\n  [INTERFACE]  \nDNS = 1.1.1.1, 1.0.0.1\nPrivateKey = k" << true << false;
        QTest::newRow("neither: both injected")
            << "[Interface]\nPrivateKey = k\n\n[Peer]\nPublicKey = p\n"
            << "[Interface]\nDNS = 1.1.1.1, 1.0.0.1\nPrivateKey = k\n\n[Peer]\nPublicKey = p\n"
               "PersistentKeepalive = 25"
            << true << true;
        QTest::newRow("CR LF and lone CR become line feeds; outer space trimmed")
            << "  \r\n[Interface]\r\nDNS = 9.9.9.9\r[Peer]\r\nPublicKey = p\r\n\r\n"
            << "[Interface]\nDNS = 9.9.9.9\n[Peer]\nPublicKey = p\nPersistentKeepalive = 25"
            << false << true;
        QTest::newRow("empty") << " \n\t"
                               << "" << false << false;

        // JSON forms.
        QTest::newRow("JSON: private key, public key and endpoint only")
            << R"({"private_key": "k", "public_key": "p", "endpoint": "203.0.113.1:51820"})"
            << "[Interface]\nPrivateKey = k\nAddress = 10.0.0.2/32\nDNS = 1.1.1.1, 1.0.0.1\n\n"
               "[Peer]\nPublicKey = p\nEndpoint = 203.0.113.1:51820\n"
               "AllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n"
            << false << false;
        QTest::newRow("JSON: the wg_ keys, numbers written plainly")
            << R"({"wg_private_key": "k", "wg_address": "10.8.0.5/32", "wg_dns": "10.8.0.1",
                  "wg_mtu": 1420, "wg_server_public_key": "p", "wg_preshared_key": "s",
                  "wg_endpoint": "vpn.example.net:443", "wg_allowed_ips": "10.8.0.0/24",
                  "wg_persistent_keepalive": 15})"
            << "[Interface]\nPrivateKey = k\nAddress = 10.8.0.5/32\nDNS = 10.8.0.1\nMTU = 1420\n\n"
               "[Peer]\nPublicKey = p\nPresharedKey = s\nEndpoint = vpn.example.net:443\n"
               "AllowedIPs = 10.8.0.0/24\nPersistentKeepalive = 15\n"
            << false << false;
        QTest::newRow("JSON: first key wins; null counts as absent; empty preshared dropped")
            << R"({"public_key": null, "server_public_key": "p2", "wg_server_public_key": "p1",
                  "server": "198.51.100.9:51820", "mtu": null, "preshared_key": "",
                  "wg_preshared_key": "s", "private_key": "k", "wg_private_key": "other",
                  "allowed_ips": ["0.0.0.0/0", "::/0"]})"
            << "[Interface]\nPrivateKey = k\nAddress = 10.0.0.2/32\nDNS = 1.1.1.1, 1.0.0.1\n\n"
               "[Peer]\nPublicKey = p1\nEndpoint = 198.51.100.9:51820\n"
               "AllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n"
            << false << false;
        QTest::newRow("JSON: fractions and huge numbers as written, true as text")
            << R"({"private_key": true, "mtu": 1380.5, "persistent_keepalive": 1e300})"
            << "[Interface]\nPrivateKey = true\nAddress = 10.0.0.2/32\nDNS = 1.1.1.1, 1.0.0.1\n"
               "MTU = 1380.5\n\n[Peer]\nPublicKey = \nEndpoint = \nAllowedIPs = 0.0.0.0/0, ::/0\n"
               "PersistentKeepalive = 1e+300\n"
            << false << false;
        QTest::newRow("JSON: a whole file inside is hardened")
            << R"({"wireguard_config": "[Interface]\r\nPrivateKey = k\r\n[Peer]\r\nPublicKey = p"})"
            << "[Interface]\nDNS = 1.1.1.1, 1.0.0.1\nPrivateKey = k\n[Peer]\nPublicKey = p\n"
               "PersistentKeepalive = 25"
            << true << true;
        QTest::newRow("JSON: a null whole-file key is passed over")
            << R"({"wireguard_config": null, "config": "[Interface]\nDNS = 9.9.9.9"})"
            << "[Interface]\nDNS = 9.9.9.9" << false << false;
        QTest::newRow("JSON: the first whole-file value is not a file: composed")
            << R"({"wg_config": "none", "config": "[Interface]\nDNS = 9.9.9.9",
                  "private_key": "k"})"
            << "[Interface]\nPrivateKey = k\nAddress = 10.0.0.2/32\nDNS = 1.1.1.1, 1.0.0.1\n\n"
               "[Peer]\nPublicKey = \nEndpoint = \nAllowedIPs = 0.0.0.0/0, ::/0\n"
               "PersistentKeepalive = 25\n"
            << false << false;
        QTest::newRow("JSON: a whole file needs [Interface] as written")
            << R"({"config": "[interface]\nDNS = 9.9.9.9"})"
            << "[Interface]\nPrivateKey = \nAddress = 10.0.0.2/32\nDNS = 1.1.1.1, 1.0.0.1\n\n"
               "[Peer]\nPublicKey = \nEndpoint = \nAllowedIPs = 0.0.0.0/0, ::/0\n"
               "PersistentKeepalive = 25\n"
            << false << false;
        QTest::newRow("unreadable JSON is read as a file")
            << "{\"private_key\": \"k\",\n[Interface]"
            << "{\"private_key\": \"k\",\n[Interface]\nDNS = 1.1.1.1, 1.0.0.1" << true << false;
    }
    void parse() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QFETCH(bool, dnsInjected);
        QFETCH(bool, keepaliveInjected);
        test::LogCapture log;
        QCOMPARE(parsed(input), expected);
        QCOMPARE(log.count(kDnsLog), dnsInjected ? 1 : 0);
        QCOMPARE(log.count(kKeepaliveLog), keepaliveInjected ? 1 : 0);
    }

    void unreadableJsonIsLoggedWithoutItsText() {
        test::LogCapture log;
        parsed(QStringLiteral("{\"private_key\": \"") + kPrivate);
        QCOMPARE(log.count(QStringLiteral("[WG] JSON parse error: ")), 1);
        QVERIFY(!log.contains(kPrivate.left(12)));
    }

    void hardeningPartsAlone() {
        // No [Interface] line: nowhere to put resolvers. No [Peer]: no keepalive.
        QCOMPARE(wireguard::ensureDns("[Peer]\nPublicKey = p"), QString("[Peer]\nPublicKey = p"));
        QCOMPARE(wireguard::ensureKeepalive("[Interface]\nPrivateKey = k"),
                 QString("[Interface]\nPrivateKey = k"));
        // Only the first [Interface] gets the resolvers.
        QCOMPARE(wireguard::ensureDns("[Interface]\n[Interface]"),
                 QString("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\n[Interface]"));
        QCOMPARE(wireguard::hardenConfig("[Interface]\n[Peer]"),
                 QString("[Interface]\nDNS = 1.1.1.1, 1.0.0.1\n[Peer]\nPersistentKeepalive = 25"));
    }

    // What the application writes, from every form a server may send, is
    // something the service's check lets through.
    void writtenConfigPassesTheServiceCheck_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("file without DNS and keepalive, two peers")
            << "[Interface]\r\nPrivateKey = " + kPrivate +
                   "\r\nAddress = 10.2.0.2/32\r\n\r\n[Peer]\r\nPublicKey = " + kPublic +
                   "\r\nAllowedIPs = 10.0.0.0/8\r\nEndpoint = 198.51.100.7:51820\r\n\r\n"
                   "[Peer]\r\nPublicKey = " +
                   kPreshared + "\r\nAllowedIPs = 0.0.0.0/0\r\n";
        QTest::newRow("file with lower-case dns")
            << "[Interface]\nprivatekey=" + kPrivate +
                   "\ndns=9.9.9.9\n[Peer]\npublickey=" + kPublic + "\n";
        QTest::newRow("JSON, composed")
            << QString(R"({"private_key": "%1", "public_key": "%2", "preshared_key": "%3",
                          "endpoint": "vpn.example.net:51820", "mtu": 1380})")
                   .arg(kPrivate, kPublic, kPreshared);
        QTest::newRow("JSON, whole file")
            << QString(R"({"wg_config": "[Interface]\nPrivateKey = %1\n[Peer]\nPublicKey = %2"})")
                   .arg(kPrivate, kPublic);
    }
    void writtenConfigPassesTheServiceCheck() {
        QFETCH(QString, input);
        const QString written = parsed(input);
        const protocol::WireGuardConfigCheck check =
            protocol::check_wireguard_config(written.toStdString());
        QVERIFY2(check.allowed, qPrintable(QString::fromStdString(check.reason) + '\n' + written));
    }
};

QTEST_GUILESS_MAIN(WireguardConfigTest)
#include "wireguard_config_test.moc"
