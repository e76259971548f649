/*
 * Checks how server, user and registration records are read from JSON and written back. Flags
 * accept several spellings, but a list or reply with one malformed part is rejected as a whole by
 * throwing json::FormatError. The tables hold expected results as plain numbers, with -1 for an
 * absent flag or a reply that fails to read. Round trips compare records and not texts, because
 * writing may normalise a value.
 */
#include <QJsonDocument>
#include <QTest>

#include "model/register_model.h"
#include "model/server_model.h"
#include "model/user.h"
#include "model/user_model.h"

using namespace tirn;

class RecordsTest : public QObject {
    Q_OBJECT
  private slots:
    // Three results are possible. The number 1, the text "1", "true" in any case and a JSON true
    // are true; other numbers and texts are false, even 2 and "yes". Objects, lists, null and a
    // missing key leave the flag absent.
    void tolerantFlags_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("expected");  // 1 true, 0 false, -1 absent
        QTest::newRow("int 1") << R"({"has_pin":1})" << 1;
        QTest::newRow("text 1") << R"({"has_pin":"1"})" << 1;
        QTest::newRow("text TRUE") << R"({"has_pin":"TRUE"})" << 1;
        QTest::newRow("text tRuE") << R"({"has_pin":"tRuE"})" << 1;
        QTest::newRow("json true") << R"({"has_pin":true})" << 1;
        QTest::newRow("int 0") << R"({"has_pin":0})" << 0;
        QTest::newRow("int 2") << R"({"has_pin":2})" << 0;
        QTest::newRow("text yes") << R"({"has_pin":"yes"})" << 0;
        QTest::newRow("json false") << R"({"has_pin":false})" << 0;
        QTest::newRow("object") << R"({"has_pin":{}})" << -1;
        QTest::newRow("list") << R"({"has_pin":[1]})" << -1;
        QTest::newRow("null") << R"({"has_pin":null})" << -1;
        QTest::newRow("missing") << R"({})" << -1;
    }
    void tolerantFlags() {
        QFETCH(QString, json);
        QFETCH(int, expected);
        User u = User::fromJson(json::parseObject(json));
        // Absent becomes -1, so it can't be mistaken for a flag that is false.
        QCOMPARE(u.has_pin.has_value() ? int(*u.has_pin) : -1, expected);
    }

    // The rows follow the order of the search: the explicit address, the remote line of the UDP
    // profile, that of the TCP profile, and the record's name last.
    void ikev2Server_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("explicit address")
            << R"({"name":"n","ikev2_server_address":"ike.example.net","udp_configuration":"remote a 1"})"
            << "ike.example.net";
        // Blanks before "remote" and between the words are skipped, so the host is the second word
        // however the line is spaced.
        QTest::newRow("remote host port in UDP profile")
            << R"({"name":"n","udp_configuration":"client\n  remote  de1.example.net   1194 \nproto udp"})"
            << "de1.example.net";
        QTest::newRow("remote host alone counts")
            << R"({"name":"n","udp_configuration":"remote de2.example.net"})"
            << "de2.example.net";
        QTest::newRow("TCP profile when UDP is absent")
            << R"({"name":"n","tcp_configuration":"remote tcp.example.net 443"})"
            << "tcp.example.net";
        QTest::newRow("empty address falls through")
            << R"({"name":"n","ikev2_server_address":"","udp_configuration":"remote u.example 1"})"
            << "u.example";
        QTest::newRow("no remote line") << R"({"name":"n","udp_configuration":"client"})"
                                        << "n";
        // Without a word after it, "remote" names no host, and the search goes on to the name
        // instead of returning an empty text.
        QTest::newRow("'remote' alone is no host")
            << R"({"name":"n","udp_configuration":"remote "})"
            << "n";
        QTest::newRow("no profiles") << R"({"name":"fallback"})"
                                     << "fallback";
    }
    void ikev2Server() {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        QCOMPARE(Server::fromJson(json::parseObject(json)).ikev2Server(), expected);
    }

    // Missing or null data is an empty list, but one bad element spoils the reply, even next to a
    // good one. A server's own id may be a text such as "x"; a country's id may not, not even "7".
    void serverListReadsAsAWhole_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<int>("servers");  // -1: the reply fails to read
        QTest::newRow("no data") << R"({"status":"success"})" << 0;
        QTest::newRow("null data") << R"({"data":null})" << 0;
        QTest::newRow("two servers") << R"({"data":[{"id":1},{"id":"x"}]})" << 2;
        QTest::newRow("non-object element") << R"({"data":[{"id":1},5]})" << -1;
        QTest::newRow("country id as text") << R"({"data":[{"id":1,"country":{"id":"7"}}]})" << -1;
        QTest::newRow("name as number") << R"({"data":[{"name":5}]})" << -1;
        QTest::newRow("bad time") << R"({"data":[{"created_at":"yesterday"}]})" << -1;
        QTest::newRow("not JSON") << "<html>" << -1;
        QTest::newRow("a list") << "[]" << -1;
    }
    void serverListReadsAsAWhole() {
        QFETCH(QString, json);
        QFETCH(int, servers);
        // Each path checks the other. If a reply expected to fail is read after all, its size is
        // compared with -1 and can't match; if a good one throws, the catch branch compares its
        // count with -1.
        try {
            ServerModel model = serverModelFromJson(json);
            QCOMPARE(int(model.data.size()), servers);
        } catch (const json::FormatError&) {
            QCOMPARE(servers, -1);
        }
    }

    // The record mixes fractional seconds, a time zone offset, null fields and a nested country,
    // so a field lost or changed in either direction makes the two records differ.
    void serverAndUserRoundTrip() {
        const QString serverJson = R"({"id":17,"country_id":"de","vpn_country":"Germany",
            "name":"de-1","vpn_credentials_username":"u","vpn_credentials_password":"p",
            "udp_configuration":"remote de1 1194","tcp_configuration":null,
            "ikev2_server_address":"ike.de","wireguard_configuration":"[Interface]","status":1,
            "created_at":"2026-01-02T03:04:05.123456Z","updated_at":"2026-01-02T03:04:05+02:00",
            "country":{"id":3,"name":"Germany","icon":"flags/de.png","status":1,
                       "created_at":"2025-12-31T23:59:59.000Z","updated_at":null}})";
        Server server = Server::fromJson(json::parseObject(serverJson));
        // The text has six decimals, but QTime keeps milliseconds, so .123456 is read as 123.
        QCOMPARE(server.created_at->time().msec(), 123);
        Server again = Server::fromJson(server.toJson());
        QVERIFY(again == server);

        const QString userJson = R"({"id":5,"name":"Ann","display_name":null,"email":"a@b.cd",
            "is_verified":1,"login_mode":"guest","profile_image":null,"status":1,
            "created_at":"2026-03-04T05:06:07.890Z","has_pin":"1","has_duress_pin":0,
            "is_pin_enabled":true,"has_2fa":{}})";
        User user = User::fromJson(json::parseObject(userJson));
        QVERIFY(User::fromJson(user.toJson()) == user);
        // An object is no flag, so it is absent. The has_pin text "1" is written back as a JSON
        // true, which shows why the texts themselves can't be compared.
        QCOMPARE(user.has_2fa, std::nullopt);
        QCOMPARE(user.toJson().value("has_pin"), QJsonValue(true));
    }

    // A user id must be a number, so "x" makes the whole registration reply fail. A reply without
    // a user is accepted, and its token can be read.
    void registerReplyWithBrokenUserFails() {
        QVERIFY_THROWS_EXCEPTION(json::FormatError,
                                 registerModelFromJson(R"({"data":{"user":{"id":"x"}}})"));
        RegisterModel ok = registerModelFromJson(R"({"data":{"access_token":"t"}})");
        QCOMPARE(ok.data->access_token, QString("t"));
    }
};

QTEST_GUILESS_MAIN(RecordsTest)
#include "records_test.moc"
