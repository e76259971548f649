// The shared VPN vocabulary: protocol keys, traffic sample texts, stages.
#include <QSet>
#include <QTest>

#include "model/vpn_protocol.h"
#include "model/vpn_stage.h"
#include "model/vpn_status.h"

using namespace tirn;

// Pins the text forms of the VPN vocabulary with table-driven Qt tests: a slot ending in _data
// fills rows, and the slot it is named after fetches them one by one and compares. The cases cover
// reading stored keys into enums, formatting byte counters and durations, the JSON form of a
// status, and the grouping and naming of stages. The slots share no state and need no window, so
// their order does not matter. Enum values travel through the tables as int, and the result is
// cast to int for the comparison.
class VpnRecordsTest : public QObject {
    Q_OBJECT
  private slots:
    void choiceFromKey_data() {
        QTest::addColumn<QVariant>("stored");  // invalid: nothing stored
        QTest::addColumn<int>("choice");
        QTest::newRow("older TCP key") << QVariant("openvpn_tcp") << int(ProtocolChoice::openVpn);
        QTest::newRow("UDP key") << QVariant("openvpn_udp") << int(ProtocolChoice::openVpn);
        // Keys are matched case-sensitively: one in capitals is unknown and gives automatic, the
        // same answer as an empty or absent key.
        QTest::newRow("UDP key in capitals")
            << QVariant("OPENVPN_UDP") << int(ProtocolChoice::automatic);
        QTest::newRow("wireguard") << QVariant("wireguard") << int(ProtocolChoice::wireguard);
        QTest::newRow("ikev2") << QVariant("ikev2") << int(ProtocolChoice::ikev2);
        QTest::newRow("empty") << QVariant("") << int(ProtocolChoice::automatic);
        QTest::newRow("absent") << QVariant() << int(ProtocolChoice::automatic);
    }
    void choiceFromKey() {
        QFETCH(QVariant, stored);
        QFETCH(int, choice);
        // An invalid QVariant becomes an empty optional, so "nothing stored" stays apart from a
        // stored empty string. Calling toString() without the check would turn both rows into the
        // same input.
        std::optional<QString> key;
        if (stored.isValid()) key = stored.toString();
        QCOMPARE(int(ProtocolChoiceInfo::fromKey(key)), choice);
    }

    void protocolFromKey_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("protocol");
        QTest::newRow("openvpn") << "openvpn" << int(VpnProtocol::openVpn);
        // An unknown key falls back to openVpn here, not to automatic as with ProtocolChoice, so
        // "IKEV2" in capitals selects OpenVPN.
        QTest::newRow("empty") << "" << int(VpnProtocol::openVpn);
        QTest::newRow("unknown") << "x" << int(VpnProtocol::openVpn);
        QTest::newRow("IKEv2 in capitals") << "IKEV2" << int(VpnProtocol::openVpn);
        QTest::newRow("ikev2") << "ikev2" << int(VpnProtocol::ikev2);
        QTest::newRow("wireguard") << "wireguard" << int(VpnProtocol::wireguard);
    }
    void protocolFromKey() {
        QFETCH(QString, key);
        QFETCH(int, protocol);
        QCOMPARE(int(VpnProtocolLabel::fromKey(key)), protocol);
    }

    void choiceTexts() {
        QCOMPARE(ProtocolChoiceInfo::label(ProtocolChoice::automatic), QString("Stealth Mode"));
        // Both OpenVPN keys are read as openVpn but the UDP key is the one written, so a stored
        // openvpn_tcp does not survive being read and saved.
        QCOMPARE(ProtocolChoiceInfo::key(ProtocolChoice::openVpn), QString("openvpn_udp"));
        QCOMPARE(ProtocolChoiceInfo::description(ProtocolChoice::ikev2),
                 QString("Quick to reconnect when you switch networks."));
        QVERIFY(!ProtocolChoiceInfo::protocol(ProtocolChoice::automatic));
        // Because unknown keys fall back to openVpn, another protocol whose key fromKey did not
        // know would come back as openVpn and fail here.
        for (VpnProtocol p : kVpnProtocols)
            QCOMPARE(VpnProtocolLabel::fromKey(VpnProtocolLabel::key(p)), p);
    }

    void bytes_data() {
        QTest::addColumn<QString>("counter");
        QTest::addColumn<QString>("text");
        QTest::newRow("512") << "512"
                             << "512B";
        QTest::newRow("1023") << "1023"
                              << "1023B";
        QTest::newRow("1024") << "1024"
                              << "1.0KB";
        QTest::newRow("1536") << "1536"
                              << "1.5KB";
        QTest::newRow("1048576") << "1048576"
                                 << "1.0MB";
        // The unit is chosen before rounding: 1073741823 / 1048576 is just under 1024, so it stays
        // in MB and rounds up to 1024.0. One byte more switches to GB, which has two decimals.
        QTest::newRow("1073741823") << "1073741823"
                                    << "1024.0MB";
        QTest::newRow("1073741824") << "1073741824"
                                    << "1.00GB";
        // A counter must parse as a whole; the leading 12 of "12ab" is not used.
        QTest::newRow("not a number") << "12ab"
                                      << "0B";
        QTest::newRow("empty") << ""
                               << "0B";
    }
    void bytes() {
        QFETCH(QString, counter);
        QFETCH(QString, text);
        QCOMPARE(VpnStatus::formatBytes(counter), text);
    }

    void duration_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("5 min 9 s") << qint64(309) << "00:05:09";
        QTest::newRow("3725 s") << qint64(3725) << "01:02:05";
        // Hours neither wrap into days nor stop at two digits: 97201 s is 27:00:01 and 360000 s is
        // 100:00:00.
        QTest::newRow("27 h 1 s") << qint64(27 * 3600 + 1) << "27:00:01";
        QTest::newRow("100 h") << qint64(100 * 3600) << "100:00:00";
    }
    void duration() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(VpnStatus::formatDuration(std::chrono::seconds(seconds)), text);
    }

    void statusJson() {
        VpnStatus s{"00:00:01", "", "1.0KB", "2B"};
        // Comparing the exact text fixes the key order and the compact form too. An empty
        // last_packet_receive is written as an empty string, not left out.
        QCOMPARE(
            s.jsonText(),
            QString(
                R"({"duration":"00:00:01","last_packet_receive":"","byte_in":"1.0KB","byte_out":"2B"})"));
        QCOMPARE(s.toJson().keys().size(), 4);
    }

    void stageClasses() {
        for (VpnStage s : {VpnStage::prepare, VpnStage::connecting, VpnStage::authenticating,
                           VpnStage::reconnect})
            QVERIFY(stage::isInProgress(s) && !stage::isDown(s) && !stage::isUp(s));
        // An active kill switch counts as down, like a denied start, although it is a stage of its
        // own.
        for (VpnStage s : {VpnStage::disconnected, VpnStage::denied, VpnStage::killSwitchActive})
            QVERIFY(stage::isDown(s) && !stage::isInProgress(s) && !stage::isUp(s));
        QVERIFY(stage::isUp(VpnStage::connected));
    }

    // The texts are the ones the screens and the stored values use; every
    // stage has its own, and reading one back is exact.
    void stageNames() {
        QCOMPARE(stage::name(VpnStage::killSwitchActive), QString("kill_switch_active"));
        QCOMPARE(stage::name(VpnStage::disconnected), QString("disconnected"));
        QSet<QString> names;
        // The set drops duplicates, so two stages sharing one text would leave it smaller than the
        // table.
        for (const auto& [value, text] : stage::kNames) {
            names << stage::name(value);
            QVERIFY(stage::fromName(text) == value);
        }
        QCOMPARE(names.size(), qsizetype(stage::kNames.size()));
        // Unlike the protocol keys, an unknown stage text has no fallback and gives an empty
        // result.
        QVERIFY(!stage::fromName("Connected"));
        QVERIFY(!stage::fromName(""));
    }
};

QTEST_GUILESS_MAIN(VpnRecordsTest)
#include "vpn_records_test.moc"
