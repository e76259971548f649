// The management line rules, fed with what a real OpenVPN 2.6 said on its
// management interface (tests/fixtures/openvpn, recorded by
// record_transcripts.sh), whole and in pieces split mid-line.
#include <QFile>
#include <QTest>

#include "log_capture.h"
#include "model/vpn_stage.h"
#include "service/openvpn_management_lines.h"

using namespace tirn;

namespace {

// Returns the fixture's raw bytes, carriage returns included, so the tests decide where to cut
// them. A fixture that can't be opened ends the whole program through qFatal, so no test goes on
// with an empty transcript.
QByteArray transcript(const QString& name) {
    QFile file(QStringLiteral(TIRN_FIXTURES "/openvpn/") + name);
    if (!file.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// The time stamp of the first state line of a transcript: the start.
qint64 firstStateStamp(const QByteArray& text) {
    // The 7 is the length of ">STATE:". The number runs from there to the next comma, so
    // ">STATE:1797257492,AUTH,..." gives 1797257492. The transcript has to hold at least one state
    // line.
    qsizetype at = text.indexOf(">STATE:") + 7;
    return text.mid(at, text.indexOf(',', at) - at).toLongLong();
}

// The time stamp of the first CONNECTED state line of a transcript.
qint64 connectedStamp(const QByteArray& text) {
    // Finds the marker first and then searches backwards for the nearest colon, which is the one
    // that ends ">STATE:". The digits between that colon and the marker are the stamp, so earlier
    // state lines with other stages don't matter.
    qsizetype at = text.indexOf(",CONNECTED,SUCCESS");
    qsizetype lineStart = text.lastIndexOf(':', at) + 1;
    return text.mid(lineStart, at - lineStart).toLongLong();
}

using Stages = QList<VpnStage>;

// Takes the place of whatever normally reacts to the handler, and records each call instead of
// acting on it. Tests may set stage directly to put the handler in a given situation; that leaves
// published empty, so the list holds just what the handler itself announced.
struct RecordingSink : ManagementLineSink {
    VpnStage stage = VpnStage::disconnected;
    Stages published;
    QStringList sent;
    int ups = 0;
    int postConnects = 0;
    int exits = 0;

    VpnStage currentStage() const override { return stage; }
    // Stores the stage as well as listing it, because the handler can ask for it through
    // currentStage. With the list alone, the handler would be told "disconnected" for the whole
    // session.
    void publishStage(VpnStage s) override {
        stage = s;
        published << s;
    }
    void sendCommand(const QString& c) override { sent << c; }
    void tunnelUp(CoreText) override { ++ups; }
    void schedulePostConnect() override { ++postConnects; }
    void tunnelExiting() override { ++exits; }
};

// Cuts by byte count with no regard for lines or characters. The last piece may be shorter, as
// mid() stops at the end of the data: 10 bytes in pieces of 7 arrive as 7 and 3. A piece of 0 or
// less hands everything over in one call.
void feedInPieces(ManagementLineHandler& handler, const QByteArray& bytes, int piece) {
    if (piece <= 0) {
        handler.feed(bytes);
        return;
    }
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        handler.feed(bytes.mid(at, piece));
}

}  // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its table. Tests that feed lines build their own sink and handler, so no buffered
// text, credentials or counters pass from one row to the next.
class ManagementLinesTest : public QObject {
    Q_OBJECT
  private slots:
    void recordedSessions_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("piece");  // 0: the whole transcript at once
        QTest::addColumn<QString>("password");
        QTest::addColumn<Stages>("stages");
        QTest::addColumn<int>("ups");
        QTest::addColumn<QString>("dns");
        // "connecting" stands here twice because state lines that follow authentication, such as
        // ASSIGN_IP, map back to it. The list is compared as a whole, so a stage published twice
        // in a row would fail the test too.
        const Stages connectAndStop = {VpnStage::connecting, VpnStage::authenticating,
                                       VpnStage::connecting, VpnStage::connected,
                                       VpnStage::disconnected};
        // The expected values are the same for each size, since the result must not depend on
        // where the stream is cut. Size 1 even parts a carriage return from its line feed, while
        // 1000 can bring several lines and a fragment in one call.
        for (int piece : {0, 1, 7, 64, 1000}) {
            QTest::addRow("connect and stop, pieces of %d", piece)
                << "connect_and_stop.txt" << piece << "right-password" << connectAndStop << 1
                << "10.8.0.1,10.8.0.2";
        }
        // A restart asked for while connected: "reconnect", then up again.
        QTest::addRow("restart while connected")
            << "restart_while_connected.txt" << 13 << "right-password"
            << Stages{VpnStage::connecting, VpnStage::authenticating, VpnStage::connecting,
                      VpnStage::connected,  VpnStage::reconnect,      VpnStage::authenticating,
                      VpnStage::connecting, VpnStage::connected,      VpnStage::disconnected}
            << 2 << "10.8.0.1,10.8.0.2";
        // The server refuses the password: the attempt ends "denied" and
        // stays so while the core exits.
        QTest::addRow("wrong password")
            << "wrong_password.txt" << 5 << "wrong-password"
            << Stages{VpnStage::connecting, VpnStage::authenticating, VpnStage::denied} << 0 << "";
    }
    // Replays a recorded session from start to end and then checks everything the handler told its
    // sink, kept for its getters and wrote to the log. beginStart has to come before the first
    // byte, as it supplies both the credentials for the auth query and the time that old lines are
    // measured against.
    void recordedSessions() {
        QFETCH(QString, file);
        QFETCH(int, piece);
        QFETCH(QString, password);
        QFETCH(Stages, stages);
        QFETCH(int, ups);
        QFETCH(QString, dns);
        test::LogCapture logs;
        RecordingSink sink;
        ManagementLineHandler handler(sink);
        const QByteArray bytes = transcript(file);
        // The start time comes from the transcript itself. With the present time instead, the
        // recorded CONNECTED lines would count as left over from an earlier session and
        // "connected" would never be published.
        handler.beginStart(firstStateStamp(bytes), "tirnuser", password);
        feedInPieces(handler, bytes, piece);

        QCOMPARE(sink.published, stages);
        QCOMPARE(sink.ups, ups);
        // However many up lines arrive, the hardening runs once per start.
        QCOMPARE(sink.postConnects, ups > 0 ? 1 : 0);
        QCOMPARE(handler.pushedDnsServers().join(','), dns);
        // Compares the complete list of commands, in order: user name first, then password, once
        // each. An extra command or a second answer would fail here, also in the row with the
        // restart.
        QCOMPARE(sink.sent, (QStringList{"username \"Auth\" \"tirnuser\"",
                                         "password \"Auth\" \"" + password + "\""}));
        QVERIFY(logs.contains("[TirnVPN] Responding to management auth query"));
        // What the core said is logged; the password never is.
        QVERIFY(logs.contains("[TirnVPN mgmt] "));
        // Goes through each captured line, so the password may not show up in an echoed command
        // either, though the same text was handed to sendCommand. The failing line is printed as
        // the message.
        for (const QString& line : logs.lines())
            QVERIFY2(!line.contains(password), qPrintable(line));
        if (ups > 0) {
            // The last status reply: the network counts win over the TUN/TAP ones.
            QVERIFY(handler.bytesIn().toLongLong() > 0);
            QVERIFY(handler.bytesOut().toLongLong() > 0);
        }
    }

    // Follows one stream cut at awkward places. A line counts when its line feed arrives, however
    // complete it looks before that, and the rest of a chunk stays buffered for the next call.
    void chunkWithoutLineFeedWaits() {
        RecordingSink sink;
        ManagementLineHandler handler(sink);
        handler.feed(">STATE:1797257492,AUTH,,,,,,");
        QVERIFY(sink.published.isEmpty());
        // This chunk ends the AUTH line and opens the next one, which breaks off inside the
        // address 10.8.0.2. So just "authenticating" may be published at this point; ASSIGN_IP has
        // been received but not yet acted on.
        handler.feed("\r\n>STATE:1797257492,ASSIGN_IP,,10.8");
        QCOMPARE(sink.published, Stages{VpnStage::authenticating});
        handler.feed(".0.2,,,,\r\n");
        QCOMPARE(sink.published, (Stages{VpnStage::authenticating, VpnStage::connecting}));
    }

    // Bytes must be collected into a whole line before they are decoded. Decoding each piece by
    // itself would turn the two halves of the character into replacement characters, and the
    // logged text would no longer match.
    void utf8SplitAcrossPieces() {
        RecordingSink sink;
        ManagementLineHandler handler(sink);
        test::LogCapture logs;
        const QByteArray line = QString(">LOG:1797257492,,Grüße\n").toUtf8();
        // 0xC3 is the first byte of the ü in UTF-8, so adding 1 leaves that byte in the first
        // piece and its second byte, 0xBC, at the head of the next one.
        const qsizetype split = line.indexOf("\xc3") + 1;  // inside the two-byte ü
        handler.feed(line.left(split));
        handler.feed(line.mid(split));
        QVERIFY(logs.contains(QString::fromUtf8("Grüße")));
    }

    // The rows pin down a tolerance of one second. A line stamped one second before the start
    // still belongs to this session, one stamped two seconds before it does not. Stamps are whole
    // seconds, so there is no case between the two.
    void staleConnectedLines_data() {
        QTest::addColumn<qint64>("secondsAfterLine");  // start time - line time
        QTest::addColumn<bool>("accepted");
        QTest::newRow("5 s before the start: an earlier session") << qint64(5) << false;
        QTest::newRow("2 s before the start") << qint64(2) << false;
        QTest::newRow("1 s before the start: this session") << qint64(1) << true;
        QTest::newRow("at the start") << qint64(0) << true;
    }
    // The lines keep their recorded stamp and the start moves instead. If the session came up at
    // second 100, an offset of 5 means a start at 105, so the line is 5 seconds old and has to be
    // ignored, with a log entry that says so.
    void staleConnectedLines() {
        QFETCH(qint64, secondsAfterLine);
        QFETCH(bool, accepted);
        test::LogCapture logs;
        RecordingSink sink;
        ManagementLineHandler handler(sink);
        const QByteArray bytes = transcript("connect_and_stop.txt");
        // Only the up lines of the session, as "state" and "log on all"
        // would replay them to a later start.
        QByteArray upLines;
        // split() takes the line feeds away, so each kept line gets its own back. Without them the
        // lines would run together and wait in the handler's buffer, and nothing would be
        // published even where the row expects it.
        for (const QByteArray& line : bytes.split('\n'))
            if (line.contains(",CONNECTED,SUCCESS") || line.contains("Initialization Sequence"))
                upLines += line + '\n';
        QVERIFY(!upLines.isEmpty());
        handler.beginStart(connectedStamp(bytes) + secondsAfterLine, "u", "p");
        handler.feed(upLines);
        // The input holds log lines as well as state lines that report the tunnel as up, yet an
        // accepted session publishes "connected" once, and a stale one publishes nothing at all.
        QCOMPARE(sink.published, accepted ? Stages{VpnStage::connected} : Stages{});
        QCOMPARE(sink.postConnects, accepted ? 1 : 0);
        QCOMPARE(logs.contains("[TirnVPN] Ignoring CONNECTED from the previous session"),
                 !accepted);
    }

    // Calls the static rule directly, with lines already in lower case as its parameter name says.
    // 1000000000 against a start of 1000000005 is 5 seconds old and so stale. A line without a
    // usable time is never stale, because there is nothing to compare.
    void isStaleConnectLine_data() {
        QTest::addColumn<QString>("lower");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<bool>("stale");
        // A start of 0 means that no start has been requested, which turns the check off. Other
        // tests pass 0 to beginStart for this reason: their fixed stamps are then accepted
        // whatever they are.
        QTest::newRow("no start yet")
            << ">state:1000000000,connected,success" << qint64(0) << false;
        QTest::newRow("state line, old")
            << ">state:1000000000,connected,success" << qint64(1000000005) << true;
        QTest::newRow("log line, old")
            << ">log:1000000000,i,initialization sequence completed" << qint64(1000000005) << true;
        // Replayed state history comes without the ">STATE:" prefix, so the stamp has to be found
        // at the very beginning of the line as well.
        QTest::newRow("replayed history line")
            << "1000000000,connected,success,10.8.0.2" << qint64(1000000005) << true;
        QTest::newRow("8 digits are no time")
            << ">state:10000000,connected,success" << qint64(1000000005) << false;
        QTest::newRow("no time at all")
            << "initialization sequence completed" << qint64(1000000005) << false;
        // The digits parse to 0, which is taken as "no time" and not as a moment long before the
        // start. Otherwise such a line would be dropped as stale.
        QTest::newRow("time zero")
            << ">state:000000000,connected,success" << qint64(1000000005) << false;
    }
    void isStaleConnectLine() {
        QFETCH(QString, lower);
        QFETCH(qint64, start);
        QFETCH(bool, stale);
        QCOMPARE(ManagementLineHandler::isStaleConnectLine(lower, start), stale);
    }

    // The stage is set by hand, so the handler sees an established tunnel without having been fed
    // the lines that lead there. RECONNECTING must then give "reconnect", the stage for a tunnel
    // that was up before.
    void reconnectingWhileConnected() {
        RecordingSink sink;
        sink.stage = VpnStage::connected;
        ManagementLineHandler handler(sink);
        handler.feed(">STATE:1797257497,RECONNECTING,SIGUSR1,,,,,\r\n");
        QCOMPARE(sink.published, Stages{VpnStage::reconnect});
    }

    // A session reports its success in a log line and in a state line, and may repeat it later.
    // The first of them, here the log line, publishes the stage and counts as up; the other two
    // must leave all three records as they are.
    void secondUpLineChangesNothing() {
        RecordingSink sink;
        ManagementLineHandler handler(sink);
        handler.beginStart(0, "u", "p");
        handler.feed(">LOG:1797257492,I,Initialization Sequence Completed\r\n");
        handler.feed(">STATE:1797257492,CONNECTED,SUCCESS,10.8.0.2,10.199.0.1,1194,,\r\n");
        handler.feed(">LOG:1797257493,I,Initialization Sequence Completed\r\n");
        QCOMPARE(sink.published, Stages{VpnStage::connected});
        QCOMPARE(sink.ups, 1);
        QCOMPARE(sink.postConnects, 1);
        // A new start request may harden again.
        handler.beginStart(0, "u", "p");
        // Takes the sink out of "connected" by hand, so that the next up line arrives in the
        // middle of an attempt, as it would after a real start. The count of 2 then shows that
        // beginStart has lifted the once-per-start limit.
        sink.stage = VpnStage::connecting;
        handler.feed(">STATE:1797257500,CONNECTED,SUCCESS,10.8.0.2,10.199.0.1,1194,,\r\n");
        QCOMPARE(sink.postConnects, 2);
    }

    // The two sources name their directions from opposite sides. What is written to the TUN/TAP
    // device came in from the network, so TUN/TAP write and TCP/UDP read both feed "in", while
    // TUN/TAP read and TCP/UDP write both feed "out".
    void counters_data() {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("network counts win")
            << QByteArray(
                   "TUN/TAP read bytes,300\r\nTUN/TAP write bytes,252\r\n"
                   "TCP/UDP read bytes,2193\r\nTCP/UDP write bytes,1366\r\n")
            << "2193"
            << "1366";
        // A network count of 0 does not replace a value that is already there. In therefore stays
        // at the 252 bytes written to the device, and out at the 300 read from it.
        QTest::newRow("TCP/UDP 0 keeps the TUN/TAP value")
            << QByteArray(
                   "TUN/TAP read bytes,300\r\nTUN/TAP write bytes,252\r\n"
                   "TCP/UDP read bytes,0\r\nTCP/UDP write bytes,0\r\n")
            << "252"
            << "300";
        // Blanks around the number are cut off, and a counter that no line mentions reads "0" and
        // not an empty text.
        QTest::newRow("only TUN/TAP") << QByteArray("TUN/TAP write bytes, 77 \r\n") << "77"
                                      << "0";
    }
    void counters() {
        QFETCH(QByteArray, status);
        QFETCH(QString, in);
        QFETCH(QString, out);
        RecordingSink sink;
        ManagementLineHandler handler(sink);
        // Wraps the counters in the lines that surround them in a status reply. "Updated" also has
        // a name, a comma and a value, and must not be mistaken for a counter.
        handler.feed("OpenVPN STATISTICS\r\nUpdated,2026-12-14 14:11:33\r\n" + status + "END\r\n");
        QCOMPARE(handler.bytesIn(), in);
        QCOMPARE(handler.bytesOut(), out);
        handler.resetCounters();
        QCOMPARE(handler.bytesIn(), QString("0"));
    }

    // The interface splits at blanks outside double quotes and takes the
    // character after a backslash as it is.
    void credentialAnswersAreQuoted_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("sent");
        // (Plain literals: moc cannot read raw ones.)
        QTest::newRow("plain") << "tirnuser"
                               << "s3cret"
                               << QStringList{"username \"Auth\" \"tirnuser\"",
                                              "password \"Auth\" \"s3cret\""};
        QTest::newRow("blanks") << "tirn user"
                                << "two words "
                                << QStringList{"username \"Auth\" \"tirn user\"",
                                               "password \"Auth\" \"two words \""};
        // a"b\c\"d\ becomes "a\"b\\c\\\"d\\"
        QTest::newRow("quotes and backslashes")
            << "tirnuser"
            << "a\"b\\c\\\"d\\"
            << QStringList{"username \"Auth\" \"tirnuser\"",
                           "password \"Auth\" \"a\\\"b\\\\c\\\\\\\"d\\\\\""};
        // A line feed ends a command on the interface, so this password would arrive as a password
        // and a second command, "signal SIGTERM". The whole answer is withheld, the harmless user
        // name included.
        QTest::newRow("a command after a line break is never sent")
            << "tirnuser"
            << "pw\nsignal SIGTERM" << QStringList{};
        QTest::newRow("a carriage return in the user name") << "tirn\ruser"
                                                            << "s3cret" << QStringList{};
    }
    // An answer that can't be sent is logged in the same words as missing credentials, so the log
    // does not tell the two cases apart.
    void credentialAnswersAreQuoted() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QStringList, sent);
        test::LogCapture logs;
        RecordingSink sink;
        ManagementLineHandler handler(sink);
        handler.beginStart(0, user, password);
        handler.feed(">PASSWORD:Need 'Auth' username/password\r\n");
        QCOMPARE(sink.sent, sent);
        if (sent.isEmpty())
            QVERIFY(
                logs.contains("[TirnVPN] Management asks for auth but no credentials available"));
    }

    // Both values are needed. If either one is empty, neither command goes out, so the core never
    // receives half an answer.
    void credentialQueryWithoutPassword_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::newRow("empty password") << "tirnuser"
                                        << "";
        QTest::newRow("empty user") << ""
                                    << "secret";
    }
    void credentialQueryWithoutPassword() {
        QFETCH(QString, user);
        QFETCH(QString, password);
        test::LogCapture logs;
        RecordingSink sink;
        ManagementLineHandler handler(sink);
        handler.beginStart(0, user, password);
        handler.feed(">PASSWORD:Need 'Auth' username/password\r\n");
        QVERIFY(sink.sent.isEmpty());
        QVERIFY(logs.contains("[TirnVPN] Management asks for auth but no credentials available"));
    }

    // The credentials live as long as the connection: once it has ended
    // (the engine's stop or the core's exit), a query gets no answer.
    void credentialsForgottenWhenTheConnectionEnds() {
        test::LogCapture logs;
        RecordingSink sink;
        ManagementLineHandler handler(sink);
        handler.beginStart(0, "tirnuser", "s3cret");
        // beginStart has just stored both values and nothing else happens before the query, so the
        // missing answer can only come from this call.
        handler.endSession();
        handler.feed(">PASSWORD:Need 'Auth' username/password\r\n");
        QVERIFY(sink.sent.isEmpty());
        QVERIFY(logs.contains("[TirnVPN] Management asks for auth but no credentials available"));
    }

    void pushedDns_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("servers");
        QTest::newRow("push reply")
            << "PUSH: Received control message: 'PUSH_REPLY,dhcp-option DNS 10.8.0.1,dhcp-option "
               "DNS 10.8.0.2,route-gateway 10.8.0.1'"
            << "10.8.0.1,10.8.0.2";
        QTest::newRow("any case, any blanks") << "DHCP-OPTION   dns\t1.1.1.1"
                                              << "1.1.1.1";
        QTest::newRow("IPv6 server is not taken") << "dhcp-option DNS 2001:db8::1"
                                                  << "";
        QTest::newRow("other options") << "PUSH_REPLY,dhcp-option DOMAIN x.example"
                                       << "";
    }
    // Joining an empty list gives an empty text, so "" in the table stands for "no servers found".
    void pushedDns() {
        QFETCH(QString, line);
        QFETCH(QString, servers);
        QCOMPARE(ManagementLineHandler::dnsServersIn(line).join(','), servers);
    }

    // One marker table reads both sources, each by its own markers: a
    // launched core's output by its log texts (several lines to a piece),
    // the management interface by its state lines.
    void markersBySource_data() {
        QTest::addColumn<bool>("launched");
        QTest::addColumn<QString>("text");
        QTest::addColumn<Stages>("stages");
        QTest::addColumn<int>("ups");
        QTest::addColumn<QString>("dns");
        QTest::newRow("output: handshake, push, up")
            << true
            << "2026-12-14 14:11:30 TLS: Initial packet from [AF_INET]10.199.0.1:1194, sid=1\n"
               "2026-12-14 14:11:31 PUSH: Received control message: 'PUSH_REPLY,dhcp-option DNS "
               "10.8.0.1,route-gateway 10.8.0.1'\n"
               "2026-12-14 14:11:31 Initialization Sequence Completed\n"
            << Stages{VpnStage::authenticating, VpnStage::connected} << 1 << "10.8.0.1";
        // The second line reports that the process is exiting, which would otherwise end the
        // session as "disconnected". Once the password has been refused, "denied" stays the last
        // word.
        QTest::newRow("output: refused, then exiting stays denied")
            << true
            << "AUTH: Received control message: AUTH_FAILED\n"
               "SIGTERM[soft,auth-failure] received, process exiting\n"
            << Stages{VpnStage::denied} << 0 << "";
        QTest::newRow("output: up, then the core re-establishes")
            << true
            << "Initialization Sequence Completed\n"
               "MANAGEMENT: >STATE:1797263234,RECONNECTING,ping-restart,,,,,\n"
            << Stages{VpnStage::connected, VpnStage::reconnect} << 1 << "";
        QTest::newRow("output: a state line's up marker is not an output marker")
            << true << ">STATE:1797257492,CONNECTED,SUCCESS,10.8.0.2,10.199.0.1,1194,,\n"
            << Stages{} << 0 << "";
        // "TLS: Initial packet from" gives "authenticating" in the first row, where it is read
        // from the core's output. Here it comes inside a >LOG line on the interface, where stages
        // are taken from state lines, so it publishes nothing.
        QTest::newRow("management: log texts are not read as stages")
            << false
            << ">LOG:1797257492,I,Peer Connection Initiated with [AF_INET]10.199.0.1:1194\n"
               ">LOG:1797257492,I,TLS: Initial packet from [AF_INET]10.199.0.1:1194\n"
            << Stages{} << 0 << "";
    }
    // The flag chooses the entry point: parseCoreOutput takes decoded text, feed takes raw bytes.
    // Pushed servers are read before endSession and must be gone after it, so the next connection
    // can't inherit them.
    void markersBySource() {
        QFETCH(bool, launched);
        QFETCH(QString, text);
        QFETCH(Stages, stages);
        QFETCH(int, ups);
        QFETCH(QString, dns);
        RecordingSink sink;
        ManagementLineHandler handler(sink);
        handler.beginStart(0, "u", "p");
        if (launched)
            handler.parseCoreOutput(text);
        else
            handler.feed(text.toUtf8());
        QCOMPARE(sink.published, stages);
        QCOMPARE(sink.ups, ups);
        // The post-connect run belongs to the management link.
        QCOMPARE(sink.postConnects, 0);
        QCOMPARE(handler.pushedDnsServers().join(','), dns);
        handler.endSession();
        QVERIFY(handler.pushedDnsServers().isEmpty());
    }

    // A peer that never sends a line feed must not make the buffer grow without end. Going 10
    // bytes past the limit forces the drop, and the next complete line has to be read as usual
    // afterwards.
    void overlongLineIsDropped() {
        RecordingSink sink;
        ManagementLineHandler handler(sink);
        handler.feed(QByteArray(ManagementLineHandler::kMaxBuffered + 10, 'x'));
        handler.feed(",CONNECTING,\n");  // the start of that line is gone
        QCOMPARE(sink.published, Stages{VpnStage::connecting});
    }
};

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(ManagementLinesTest)
#include "openvpn_management_lines_test.moc"
