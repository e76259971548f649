// WindowsIkev2Engine against the recording tool shims (tests/fixtures/winshims
// first on PATH): powershell, netsh, ipconfig and rasdial record their calls,
// and VpnHelper.exe is the shim answering from the test's scenario. The IPv6
// block is a recording function that writes into the same log, so a test
// reads the whole order of what the engine did. The certificate-store
// script runs against the shims' stand-in machine roots. The engine against
// a real strongSwan server is tests/e2e/ikev2_engine_e2e.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "log_capture.h"
#include "model/vpn_stage.h"
#include "service/ikev2_ca_trust.h"
#include "service/ikev2_config.h"
#include "service/windows_ikev2_engine.h"
#include "shim_calls.h"

using namespace tirn;
using namespace std::chrono_literals;

namespace {

// Drives the IKEv2 engine through starts, stops and failures and judges it by what it leaves
// behind: emitted stages, log lines and the recorded tool calls. init() builds a fresh folder,
// scenario and engine for each test or data row; a test then puts its own answers in front of the
// default rules, runs the engine and reads calls(), stages_ or logs_. The engine reaches the
// traffic counters, the certificate download and the IPv6 block through functions set in
// newEngine(), which also shortens its timings. cleanup() lets background work finish before the
// folder disappears.
constexpr int kBound = 20000;  // ms: every wait below ends long before this

const QString kServer = QStringLiteral("vpn.tirnvpn.test");
const QString kUser = QStringLiteral("tirnuser");
// Quotes, a blank and a non-ASCII letter are characters that quoting or encoding can change. The
// searches for a leaked password look for the plain part s3cret, which JSON escaping in the call
// log leaves as it is.
const QString kPassword = QStringLiteral("s3cret \"pass\" wörd");

const QString kPrepare = stage::name(VpnStage::prepare);
const QString kConnecting = stage::name(VpnStage::connecting);
const QString kAuthenticating = stage::name(VpnStage::authenticating);
const QString kConnected = stage::name(VpnStage::connected);
const QString kDisconnected = stage::name(VpnStage::disconnected);
const QString kDenied = stage::name(VpnStage::denied);
// Compared as a whole list, so a repeated or additional stage fails as well as a missing one.
const QStringList kConnectStages = {kPrepare, kConnecting, kAuthenticating, kConnected};

// Recorded calls read as the tool, a blank, then the arguments joined by '|'. This prefix also
// fits the Restart-Service and Start-Service calls, so its count equals the number of profile
// scripts only where no service command runs.
const QString kProfileCall = QStringLiteral("powershell -NoProfile|-Command|");
const QString kBlock = QStringLiteral("service BLOCK_IPV6_OUT");
const QString kUnblock = QStringLiteral("service UNBLOCK_IPV6_OUT");
const QString kDial = QStringLiteral("vpnhelper connect|TirnVPN_IKEv2|");
const QString kHangUp = QStringLiteral("vpnhelper disconnect|TirnVPN_IKEv2");
// The CA installer runs from a script file rather than through -Command, which keeps its calls
// apart from the profile calls.
const QString kInstallCa = QStringLiteral("powershell -NoProfile|-ExecutionPolicy|Bypass|-File|");

// The fields are filled by position, so a change in the order of VpnConfig must be followed here.
// With the default empty text, the parser takes the server from the address.
VpnConfig ikev2Config(const QString& text = {}, const QString& address = kServer,
                      const QString& ca = {}) {
    return VpnConfig{kUser, kPassword, text, VpnProtocol::ikev2, address, ca};
}

qsizetype countOf(const QStringList& calls, const QString& prefix) {
    qsizetype n = 0;
    for (const QString& call : calls)
        n += call.startsWith(prefix) ? 1 : 0;
    return n;
}

// Whether `calls` holds entries starting with each of `expected`, in that
// order (others may come between).
bool inOrder(const QStringList& calls, const QStringList& expected) {
    // The position only moves forward and steps past each match, so one call cannot satisfy two
    // expected entries. For calls a, b, a and expected a, a, the first match is at 0, the search
    // resumes at 1 and the second match is at 2.
    qsizetype at = 0;
    for (const QString& want : expected) {
        while (at < calls.size() && !calls[at].startsWith(want))
            ++at;
        if (at == calls.size()) return false;
        ++at;
    }
    return true;
}

// The last request to the service (the DNS flush after a stop may come
// later): the IPv6 block's final word.
QString lastServiceCall(const QStringList& calls) {
    for (qsizetype i = calls.size() - 1; i >= 0; --i)
        if (calls[i].startsWith("service ")) return calls[i];
    // With no request recorded, the empty text equals neither kBlock nor kUnblock, so a comparison
    // fails instead of passing unnoticed.
    return QString();
}

// Builds one scenario entry: which tool and which arguments it applies to, with `match` as a
// pattern, and what the shim then prints and exits with. A sleep above zero keeps the call
// running, which gives a test time to act in the middle of a dial.
QJsonObject rule(const char* tool, const QString& match, const QString& stdoutText,
                 int exitCode = 0, double sleep = 0) {
    return QJsonObject{{"tool", tool},
                       {"match", match},
                       {"stdout", stdoutText},
                       {"exit", exitCode},
                       {"sleep", sleep}};
}

// A self-signed CA made by openssl, with its SHA-256 as openssl reports it.
struct TestCa {
    QByteArray pem;
    QString sha256;
};

// openssl runs twice, first to make the key and certificate, then to print the fingerprint. A
// failed first run returns an empty TestCa, and a second run that prints nothing leaves sha256
// empty; initTestCase() catches both by the length of sha256.
TestCa makeCa(const QString& folder, const QString& name) {
    const QString key = folder + '/' + name + ".key", cert = folder + '/' + name + ".pem";
    QProcess openssl;
    // -nodes writes the key without a passphrase, so openssl does not stop to ask for one.
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "2", "-subj", "/CN=" + name, "-keyout", key, "-out", cert});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) return {};
    openssl.start("openssl", {"x509", "-in", cert, "-noout", "-fingerprint", "-sha256"});
    if (!openssl.waitForFinished(30000)) return {};
    const QString line = QString::fromUtf8(openssl.readAllStandardOutput()).trimmed();
    QFile file(cert);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // openssl prints a label, '=' and upper-case pairs joined by colons. The part after '=' is
    // reduced to plain lower-case digits, so "AB:0C" becomes "ab0c", the form used in the install
    // script and in the file names of the machine roots.
    return {file.readAll(), line.section('=', 1).remove(':').toLower()};
}

}  // namespace

class WindowsIkev2EngineTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    // Declared after dir_, so that even without cleanup() the engine is destroyed before the
    // folder its tools work in.
    std::unique_ptr<WindowsIkev2Engine> engine_;
    QStringList stages_;
    QList<VpnStatus> samples_;
    // The scenario in matching order, with the defaults from init() at the end. A change here
    // reaches the shims only through writeScenario().
    QJsonArray rules_;
    TestCa caA_, caB_;
    // Copied into the engine's links by newEngine(), so a test must set it first and then build
    // the engine again. downloadBody_ differs: it is read at each download.
    std::optional<QString> pin_;
    // Every address the engine tried to fetch, including tries that failed.
    QStringList downloads_;
    QByteArray downloadBody_;
    quint64 counted_ = 0;
    std::unique_ptr<test::LogCapture> logs_;

    QString path(const QString& relative) const { return dir_->filePath(relative); }
    // Reads the log afresh each time, so polling checks see calls made in the meantime. Keep the
    // result in a variable when several checks must judge the same moment.
    QStringList calls() const { return test::shimCalls(path("calls.jsonl"), u'|'); }
    // The raw log text, for finding a string wherever it was recorded. A log that does not exist
    // yet gives an empty text.
    QString logText() const {
        QFile file(path("calls.jsonl"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Appends one JSON line with the fields tool and argv, so that calls() returns it as "service
    // BLOCK_IPV6_OUT" among the tools' own calls. The file is closed again after each line because
    // the shims are separate processes writing to it too.
    void note(const QString& verb) const {
        QFile file(path("calls.jsonl"));
        if (file.open(QIODevice::Append))
            file.write(QJsonDocument(QJsonObject{{"tool", "service"}, {"argv", QJsonArray{verb}}})
                           .toJson(QJsonDocument::Compact) +
                       '\n');
    }
    // Rules in front of the defaults: the first match wins.
    void answer(const QJsonObject& r) {
        // The default stays behind the new rule, so removing the first rule and writing the
        // scenario again brings it back. Writing at once lets a test change a tool's answer while
        // the engine is already connected.
        rules_.prepend(r);
        writeScenario();
    }
    void writeScenario() {
        QFile file(path("scenario.json"));
        // A failed QVERIFY marks the test as failed but returns from this helper only; the calling
        // test carries on.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(QJsonObject{{"rules", rules_}}).toJson());
    }

    void newEngine(const QString& helper = {}) {
        // The old engine goes before its successor is built, so two never write to the same log.
        // The new one has no memory of earlier starts while the folder keeps its contents, which
        // is how a test plays a second run of the program.
        engine_.reset();
        WindowsIkev2Engine::Links links;
        links.setIpv6OutBlocked = [this](bool on) -> QCoro::Task<std::optional<QString>> {
            // Noted before the reply is given, so the entry's place in the log is the moment the
            // engine asked.
            note(on ? "BLOCK_IPV6_OUT" : "UNBLOCK_IPV6_OUT");
            co_return QStringLiteral("OK");
        };
        links.helperPath = helper.isEmpty() ? path("program/VpnHelper.exe") : helper;
        // Traffic grows with every reading.
        links.counters = [this]() -> QCoro::Task<std::optional<platform::InterfaceCounters>> {
            // The first reading is 3000 and 1500, the second 6000 and 3000. Two readings thus
            // always differ by at least 1500 bytes, enough for a sample to show KB instead of 0B.
            counted_ += 1500;
            co_return platform::InterfaceCounters{counted_ * 2, counted_};
        };
        // Passed on unchecked, even when it is absent or no fingerprint at all: turning such a pin
        // down is the engine's task, and caPinned tests it.
        links.caTrust.pinnedSha256 = pin_;
        links.caTrust.download = [this](QUrl url, std::chrono::milliseconds,
                                        qint64) -> QCoro::Task<std::optional<QByteArray>> {
            // The address is recorded before the result is decided, so a failing download still
            // counts as one try. An empty downloadBody_ stands for the failure.
            downloads_ << url.toString();
            if (downloadBody_.isEmpty()) co_return std::nullopt;
            co_return downloadBody_;
        };
        engine_ = std::make_unique<WindowsIkev2Engine>(std::move(links));
        Ikev2EngineTimings t;
        // Intervals of a few dozen milliseconds let the monitor and the samples come round within
        // a test, and the zero pauses remove fixed waits.
        t.statusInterval = 30ms;
        t.trafficInterval = 30ms;
        t.monitorInterval = 50ms;
        t.ikeRestartPause = 0ms;
        t.postConnectPause = 0ms;
        engine_->setTimings(t);
        // Emptied along with the change of engine, so stages_.last() and the samples speak of the
        // new engine only.
        stages_.clear();
        samples_.clear();
        connect(engine_.get(), &VpnEngine::stageChanged, this,
                [this](VpnStage s) { stages_ << stage::name(s); });
        connect(engine_.get(), &VpnEngine::statusChanged, this,
                [this](const VpnStatus& s) { samples_ << s; });
    }

    // Runs an event loop until the start has ended, so the engine's timers and processes go on
    // meanwhile. A test that must act during a dial calls startVpn() itself and keeps the task.
    StartResult start(const VpnConfig& config) { return QCoro::waitFor(engine_->startVpn(config)); }
    void stop() { QCoro::waitFor(engine_->stopVpn()); }
    void waitIdle() {
        // The task is held and polled instead of awaited, so background work that hangs fails the
        // test after kBound rather than blocking it for good.
        QCoro::Task<> idle = engine_->idle();
        QTRY_VERIFY_WITH_TIMEOUT(idle.isReady(), kBound);
    }
    // The store is a folder with one file per certificate, named after its SHA-256. If nothing was
    // ever installed and the folder is missing, the list is empty.
    QStringList machineRoots() const {
        return QDir(path("state/machine_roots")).entryList({"*.pem"}, QDir::Files);
    }

  private slots:
    void initTestCase() {
        QTemporaryDir cas;
        QVERIFY(cas.isValid());
        caA_ = makeCa(cas.path(), "Tirn Test CA A");
        caB_ = makeCa(cas.path(), "Tirn Test CA B");
        // SHA-256 has 32 bytes, hence 64 hex digits. Both certificates are held in memory from
        // here on, so their folder may go when this method ends.
        QVERIFY(caA_.sha256.size() == 64 && caB_.sha256.size() == 64);
    }

    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        for (const char* folder : {"program", "temp", "state"})
            QVERIFY(QDir().mkpath(path(folder)));
        // The engine starts the helper by its full path, not through PATH, so the shim has to be
        // linked into the test's own folder under that name.
        QVERIFY(QFile::link(TIRN_FIXTURES "/winshims/winshim.py", path("program/VpnHelper.exe")));
        // The shims run as child processes and learn from the environment where to log, what to
        // answer and where to keep state. The folder is new for each test, so these are set again
        // each time.
        qputenv("WINSHIM_LOG", QFile::encodeName(path("calls.jsonl")));
        qputenv("WINSHIM_SCENARIO", QFile::encodeName(path("scenario.json")));
        qputenv("WINSHIM_STATE_DIR", QFile::encodeName(path("state")));
        qputenv("TMPDIR", QFile::encodeName(path("temp")));
        // What a working helper and profile script say.
        rules_ = QJsonArray{
            rule("vpnhelper", "^connect ", "CONNECTED\r\n"),
            rule("vpnhelper", "^status ", "CONNECTED\r\n"),
            rule("vpnhelper", "^disconnect ", "DISCONNECTED\r\n"),
            rule("vpnhelper", "^store-credentials ", "STORED\r\n"),
            rule("powershell", "Add-VpnConnection", "PROFILE_CREATED\r\n"),
        };
        writeScenario();
        // Must be reset before newEngine(), which copies the pin; otherwise a pin from the
        // previous test would reach this engine.
        pin_.reset();
        downloads_.clear();
        downloadBody_.clear();
        counted_ = 0;
        logs_ = std::make_unique<test::LogCapture>();
        newEngine();
    }

    void cleanup() {
        // Tools may still be running after a test's last check. The folder can go only when they
        // have finished, since they write their calls and state into it.
        if (engine_) waitIdle();
        engine_.reset();
        logs_.reset();
        dir_.reset();
    }

    // --- the configuration ------------------------------------------------

    void parseConfig_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QStringList>("dns");
        QTest::addColumn<QString>("rootCertUrl");  // "-" for none

        // Used when the configuration names no DNS servers. An explicit empty list is not the same
        // thing: dnsServersAfterConnect shows that "[]" sets none.
        const QStringList defaults = {"1.1.1.1", "1.0.0.1"};
        QTest::newRow("one-line host") << "vpn.example.com"
                                       << ""
                                       << "vpn.example.com" << defaults << "-";
        // Only the word after "remote" is taken; the port, and a protocol behind it, are dropped.
        QTest::newRow("remote line with a port")
            << "client\ndev tun\nremote 203.0.113.5 1194\nauth-user-pass\n"
            << ""
            << "203.0.113.5" << defaults << "-";
        QTest::newRow("remote line, CR LF, indented")
            << "client\r\n  remote   203.0.113.6 443 tcp\r\n"
            << ""
            << "203.0.113.6" << defaults << "-";
        QTest::newRow("a bare 'remote' line is no host") << "remote\nremote 203.0.113.7\n"
                                                         << ""
                                                         << "203.0.113.7" << defaults << "-";
        QTest::newRow("JSON without dns") << R"({"server": "a.tirnvpn.test"})"
                                          << ""
                                          << "a.tirnvpn.test" << defaults << "-";
        // Numbers are taken over as text, and the parser does not check that an entry is an
        // address.
        QTest::newRow("JSON dns [1, 2]") << R"({"server": "a.tirnvpn.test", "dns": [1, 2]})"
                                         << ""
                                         << "a.tirnvpn.test" << QStringList{"1", "2"} << "-";
        QTest::newRow("JSON with a root certificate")
            << R"({"server": "b.tirnvpn.test", "root_cert_url": "https://x.test/ca.der", "dns": ["9.9.9.9"]})"
            << ""
            << "b.tirnvpn.test" << QStringList{"9.9.9.9"} << "https://x.test/ca.der";
        // A JSON object has the last word on the server: the separate address does not fill the
        // gap. startsThatFail uses the same kind of text to reach the missing-address failure.
        QTest::newRow("JSON without a server has none") << R"({"dns": ["9.9.9.9"]})"
                                                        << "198.51.100.1"
                                                        << "" << QStringList{"9.9.9.9"} << "-";
        // Text that opens like JSON but does not parse is handled as plain text, and the parser
        // hands it on as the server. Refusing such a name is left to the host check before the
        // profile script.
        QTest::newRow("broken JSON is a one-line text") << "{not json"
                                                        << ""
                                                        << "{not json" << defaults << "-";
        QTest::newRow("empty text: the trimmed server address")
            << "  "
            << " 198.51.100.7 "
            << "198.51.100.7" << defaults << "-";
        // The first line is the last resort for a text of several lines, used when none of them is
        // a remote line with a host.
        QTest::newRow("several lines, no remote: the first line")
            << " first.tirnvpn.test \nsecond\n"
            << ""
            << "first.tirnvpn.test" << defaults << "-";
        QTest::newRow("nothing at all") << ""
                                        << ""
                                        << "" << defaults << "-";
    }
    void parseConfig() {
        QFETCH(QString, text);
        QFETCH(QString, address);
        QFETCH(QString, server);
        QFETCH(QStringList, dns);
        QFETCH(QString, rootCertUrl);
        const ikev2::Ikev2Config parsed = ikev2::parseConfig(ikev2Config(text, address));
        QCOMPARE(parsed.server, server);
        QCOMPARE(parsed.dns, dns);
        QCOMPARE(parsed.rootCertUrl.value_or("-"), rootCertUrl);
    }

    // The server name becomes part of a PowerShell script, so characters that could close a
    // string, separate commands or name a variable are refused, not escaped. Colons must pass
    // because IPv6 addresses contain them.
    void hostsReachingTheProfileScript_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("name") << "de-fra-01.vpn.tirnvpn.test" << true;
        QTest::newRow("IPv4") << "203.0.113.5" << true;
        QTest::newRow("IPv6") << "2001:db8::1" << true;
        QTest::newRow("quote") << "a.test\"; Remove-Item C:\\ -Recurse; \"" << false;
        QTest::newRow("blank") << "a test" << false;
        QTest::newRow("dollar") << "$env:USERNAME" << false;
        QTest::newRow("empty") << "" << false;
        // A DNS name has at most 253 characters in text form, so these 254 harmless letters must
        // fail for their length.
        QTest::newRow("too long") << QString(254, 'a') << false;
    }
    void hostsReachingTheProfileScript() {
        QFETCH(QString, server);
        QFETCH(bool, allowed);
        QCOMPARE(ikev2::isHostOrAddress(server), allowed);
    }

    void fingerprints_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        const QString hex = QString(64, 'a');
        QTest::newRow("lower case") << hex << true;
        // Puts a colon after each pair of digits except the last, where the lookahead finds the
        // end of the text: "AAAA" becomes "AA:AA", the way openssl prints a fingerprint.
        QTest::newRow("upper case with colons")
            << QString(hex.toUpper()).replace(QRegularExpression("(..)(?!$)"), "\\1:") << true;
        // An even number of digits, so they still form whole bytes, but only 31 of the 32.
        QTest::newRow("short") << hex.left(62) << false;
        QTest::newRow("not hex") << QString(64, 'g') << false;
        QTest::newRow("empty") << "" << false;
    }
    void fingerprints() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // A valid text must come out in lower case without colons. For an invalid one, any other
        // result passes, so this test does not fix what is returned then.
        QCOMPARE(ikev2::normalizeFingerprint(text) == QString(64, 'a'), valid);
    }

    // --- connecting and stopping ------------------------------------------

    void connectsAndStopsInOrder() {
        QCOMPARE(start(ikev2Config()), StartResult::accepted);
        QCOMPARE(stages_, kConnectStages);
        // Hardening goes on after start() has returned. Stopping before its closing line is logged
        // could cut off the netsh calls expected below.
        QTRY_VERIFY_WITH_TIMEOUT(logs_->contains("[IKEv2] Post-connect hardening complete"),
                                 kBound);
        stop();
        QCOMPARE(stages_.last(), kDisconnected);
        QVERIFY(logs_->contains("[IKEv2] VPN stopped"));
        const QStringList c = calls();
        // The block is set before the dial and lifted after the hang-up, so outgoing IPv6 cannot
        // pass beside the tunnel in between. Profile and credentials come earlier still, because
        // the dial uses both.
        QVERIFY2(inOrder(c, {kProfileCall,
                             "vpnhelper store-credentials|TirnVPN_IKEv2|" + kServer + "|" + kUser,
                             kBlock, kDial + kServer + "|" + kUser + "|",
                             "netsh interface|ip|set|dns|TirnVPN_IKEv2|static|1.1.1.1|validate=no",
                             "netsh interface|ip|add|dns|TirnVPN_IKEv2|1.0.0.1|index=2|"
                             "validate=no",
                             kHangUp, kUnblock}),
                 qPrintable(c.join('\n')));
        // The dial's password field is empty: the password went to stdin.
        QVERIFY(c.contains(kDial + kServer + "|" + kUser + "|"));
        // Any other last word would leave the machine without outgoing IPv6 after the stop.
        QCOMPARE(lastServiceCall(c), kUnblock);
        QCOMPARE(countOf(c, "rasdial"), 0);  // the helper hung up
        QCOMPARE(countOf(c, "cmdkey"), 0);
        // No password in any tool's arguments, nor in the log.
        QVERIFY(!logText().contains("s3cret"));
        for (const QString& line : logs_->lines())
            QVERIFY2(!line.contains("s3cret"), qPrintable(line));
    }

    // A dial that ends badly, a profile that cannot be made, a helper that is
    // not there, a server that is none: "denied", and the IPv6 block the
    // start may have set is lifted again.
    void startsThatFail_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("helperPresent");
        QTest::addColumn<QStringList>("logged");
        QTest::addColumn<QStringList>("neverCalled");

        // An empty object adds no rule, so the working defaults from init() answer.
        const QJsonObject none;
        // netsh must stay unused because the DNS servers are set only after a successful dial.
        QTest::newRow("dial error 691")
            << "" << rule("vpnhelper", "^connect ", "DIAL_ERR:691\r\n", 1) << true
            << QStringList{"[IKEv2] VpnHelper dial error: 691", "[IKEv2] Connection failed"}
            << QStringList{"netsh"};
        QTest::newRow("the helper says nothing")
            << "" << rule("vpnhelper", "^connect ", "", 1) << true
            << QStringList{"[IKEv2] VpnHelper connect output: ", "[IKEv2] Connection failed"}
            << QStringList{"netsh"};
        QTest::newRow("the profile script fails")
            << "" << rule("powershell", "Add-VpnConnection", "", 1) << true
            << QStringList{"[IKEv2] Profile creation stderr: ",
                           "[IKEv2] Failed to create VPN profile"}
            << QStringList{kDial, kBlock};
        // Exit code 0 is not enough: the engine also wants PROFILE_CREATED in the output, so a
        // script that ends silently counts as failed.
        QTest::newRow("the profile script does not finish")
            << "" << rule("powershell", "Add-VpnConnection", "") << true
            << QStringList{"[IKEv2] Failed to create VPN profile"} << QStringList{kDial, kBlock};
        // The semicolon fails the host check, so PowerShell is not started at all.
        QTest::newRow("a server that is not a host name")
            << "a.test;calc" << none << true
            << QStringList{"[IKEv2] Profile creation error: ",
                           "[IKEv2] Failed to create VPN profile"}
            << QStringList{kProfileCall, kDial, kBlock};
        QTest::newRow("no helper: denied, nothing compiled")
            << "" << none << false
            << QStringList{"[IKEv2] VpnHelper.exe not found at ",
                           "[IKEv2] VpnHelper.exe not available"}
            << QStringList{"vpnhelper", kProfileCall, kBlock, "csc"};
        QTest::newRow("no server address") << R"({"dns": ["9.9.9.9"]})" << none << true
                                           << QStringList{"[IKEv2] No server address found"}
                                           << QStringList{"vpnhelper", kProfileCall, kBlock};
    }
    void startsThatFail() {
        QFETCH(QString, text);
        QFETCH(QJsonObject, answer);
        QFETCH(bool, helperPresent);
        QFETCH(QStringList, logged);
        QFETCH(QStringList, neverCalled);
        // QFETCH has declared a local variable named answer, which hides the method; this->
        // reaches the method.
        if (!answer.isEmpty()) this->answer(answer);
        if (!helperPresent) newEngine(path("program/missing/VpnHelper.exe"));

        QCOMPARE(start(ikev2Config(text)), StartResult::failed);
        QCOMPARE(stages_.last(), kDenied);
        QVERIFY(!stages_.contains(kConnected));
        for (const QString& line : logged)
            QVERIFY2(logs_->contains(line), qPrintable(line));
        const QStringList c = calls();
        for (const QString& call : neverCalled)
            QVERIFY2(countOf(c, call) == 0, qPrintable(c.join('\n')));
        QVERIFY(!logs_->contains("compile"));
        // Also holds for the rows where no block was ever set: a failing start asks for the
        // unblock either way.
        QCOMPARE(lastServiceCall(c), kUnblock);
        // With no server remembered, the next start makes its profile again instead of reusing
        // one.
        QCOMPARE(engine_->profileServer(), QString());
    }

    void profileMadeOnceThenReused() {
        QCOMPARE(start(ikev2Config()), StartResult::accepted);
        stop();
        QCOMPARE(start(ikev2Config()), StartResult::accepted);
        // The log is not emptied between starts, so counts add up. One script after two starts
        // means the second made none, and the 2 further down means the other server needed exactly
        // one more.
        QCOMPARE(countOf(calls(), kProfileCall), 1);
        QVERIFY(logs_->contains("[IKEv2] Reusing VPN profile for " + kServer));
        // Another server gets a profile of its own.
        stop();
        QCOMPARE(start(ikev2Config({}, "other.tirnvpn.test")), StartResult::accepted);
        QCOMPARE(countOf(calls(), kProfileCall), 2);
    }

    // The credential manager keeps them: stored again only when they
    // change in this run, or when storing failed.
    void credentialsStoredOnceUntilTheyChange() {
        // The counts add up over the test. The first two starts store once, giving 1; a new
        // password gives 2; the store that fails gives 3; and the last start, with the same
        // password as before, gives 4 because a failed store is not remembered.
        const QString store = "vpnhelper store-credentials|TirnVPN_IKEv2|" + kServer + "|" + kUser;
        QCOMPARE(start(ikev2Config()), StartResult::accepted);
        stop();
        QCOMPARE(start(ikev2Config()), StartResult::accepted);
        stop();
        QCOMPARE(countOf(calls(), store), 1);
        VpnConfig changed = ikev2Config();
        changed.password = "another";
        QCOMPARE(start(changed), StartResult::accepted);
        stop();
        QCOMPARE(countOf(calls(), store), 2);
        answer(rule("vpnhelper", "^store-credentials ", "CRED_ERR:1312\r\n", 1));
        changed.password = "a third";
        QCOMPARE(start(changed), StartResult::accepted);  // the dial goes on
        stop();
        QVERIFY(logs_->contains("[IKEv2] Credential store error: CRED_ERR:1312"));
        QCOMPARE(start(changed), StartResult::accepted);
        QCOMPARE(countOf(calls(), store), 4);
    }

    void dialFailureMakesTheProfileAgain() {
        QCOMPARE(start(ikev2Config()), StartResult::accepted);
        stop();
        answer(rule("vpnhelper", "^connect ", "DIAL_ERR:809\r\n", 1));
        QCOMPARE(start(ikev2Config()), StartResult::failed);
        QCOMPARE(countOf(calls(), kProfileCall), 1);  // reused for the failed dial
        // Takes away the rule that answer() put in front, so the default CONNECTED applies again
        // to the next dial.
        rules_.removeFirst();
        writeScenario();
        QCOMPARE(start(ikev2Config()), StartResult::accepted);
        // The first profile served two dials. The second script shows that the failed dial made
        // the engine forget it.
        QCOMPARE(countOf(calls(), kProfileCall), 2);
        QCOMPARE(stages_.last(), kConnected);
    }

    // Post-connect hardening: "set" for the first DNS server, "add" only
    // for a second.
    void dnsServersAfterConnect_data() {
        QTest::addColumn<QString>("dns");
        QTest::addColumn<QStringList>("netsh");
        const QString set = "netsh interface|ip|set|dns|TirnVPN_IKEv2|static|";
        const QString add = "netsh interface|ip|add|dns|TirnVPN_IKEv2|";
        // Written out as empty, the list replaces the defaults, so netsh is not called at all.
        QTest::newRow("none") << "[]" << QStringList{};
        QTest::newRow("one: only set")
            << R"(["9.9.9.9"])" << QStringList{set + "9.9.9.9|validate=no"};
        QTest::newRow("three: set and add, the third unused")
            << R"(["9.9.9.9", "149.112.112.112", "8.8.8.8"])"
            << QStringList{set + "9.9.9.9|validate=no",
                           add + "149.112.112.112|index=2|validate=no"};
    }
    void dnsServersAfterConnect() {
        QFETCH(QString, dns);
        QFETCH(QStringList, netsh);
        // The list goes in as raw JSON, without quotes around %2, while the server is a quoted
        // string.
        const QString text = QStringLiteral(R"({"server": "%1", "dns": %2})").arg(kServer, dns);
        QCOMPARE(start(ikev2Config(text)), StartResult::accepted);
        QTRY_VERIFY_WITH_TIMEOUT(logs_->contains("[IKEv2] Post-connect hardening complete"),
                                 kBound);
        QStringList seen;
        for (const QString& call : calls())
            if (call.startsWith("netsh")) seen << call;
        // The whole list is compared, so an additional netsh call, such as one for the third
        // server, would fail here.
        QCOMPARE(seen, netsh);
        // The DNS cache is flushed twice per connection in each row, even when there is no server
        // to set.
        QCOMPARE(countOf(calls(), "ipconfig /flushdns"), 2);
    }

    void hangUpFallsBackToRasdial() {
        QCOMPARE(start(ikev2Config()), StartResult::accepted);
        // Set after the start, so only the hang-up is affected. With no DISCONNECTED from the
        // helper, the engine turns to rasdial, and the block is lifted only after that.
        answer(rule("vpnhelper", "^disconnect ", "", 1));
        stop();
        const QStringList c = calls();
        QVERIFY2(inOrder(c, {kHangUp, "rasdial TirnVPN_IKEv2|/DISCONNECT", kUnblock}),
                 qPrintable(c.join('\n')));
        QCOMPARE(stages_.last(), kDisconnected);
    }

    void dropNoticedByTheMonitor() {
        QCOMPARE(start(ikev2Config()), StartResult::accepted);
        // Nothing tells the engine about the drop; it learns of it from the monitor's next status
        // question, here every 50 ms.
        answer(rule("vpnhelper", "^status ", "DISCONNECTED\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(engine_->stageName(), kDisconnected, kBound);
        QVERIFY(logs_->contains("[IKEv2] Connection dropped"));
        // The stage may change before the tidying up is complete, so wait before reading the last
        // service call.
        waitIdle();
        QCOMPARE(lastServiceCall(calls()), kUnblock);
        QVERIFY(!engine_->monitoring());
    }

    // A stop while the helper dials: the start sends nothing more, the stop
    // lifts the block last.
    void stopWhileDialling() {
        answer(rule("vpnhelper", "^connect ", "CONNECTED\r\n", 0, 1.0));
        QCoro::Task<StartResult> starting = engine_->startVpn(ikev2Config());
        // Waits until the helper has recorded the dial. An earlier stop would meet a start that
        // had not dialled yet, which is a different case.
        QTRY_COMPARE_WITH_TIMEOUT(countOf(calls(), kDial), 1, kBound);
        stop();
        QTRY_VERIFY_WITH_TIMEOUT(starting.isReady(), kBound);
        QCOMPARE(QCoro::waitFor(std::move(starting)), StartResult::cancelled);
        waitIdle();
        QCOMPARE(engine_->stageName(), kDisconnected);
        // The helper still answers CONNECTED after its sleep, and the cancelled start must not act
        // on it: no connected stage and, below, no DNS setup.
        QVERIFY(!stages_.contains(kConnected));
        const QStringList c = calls();
        QCOMPARE(lastServiceCall(c), kUnblock);
        QCOMPARE(countOf(c, "netsh"), 0);
    }

    void secondStartWhileOneRunsIsDropped() {
        answer(rule("vpnhelper", "^connect ", "CONNECTED\r\n", 0, 0.5));
        // Called directly because start() would block until the dial is over. The second call then
        // arrives while the first is suspended and returns without waiting for it.
        QCoro::Task<StartResult> first = engine_->startVpn(ikev2Config());
        QCOMPARE(start(ikev2Config()), StartResult::dropped);
        QTRY_VERIFY_WITH_TIMEOUT(first.isReady(), kBound);
        QCOMPARE(QCoro::waitFor(std::move(first)), StartResult::accepted);
        QCOMPARE(countOf(calls(), kDial), 1);
    }

    void trafficSamplesFromTheCounters() {
        QCOMPARE(start(ikev2Config()), StartResult::accepted);
        // Early samples may still show 0B, so the wait goes on until traffic appears.
        QTRY_VERIFY_WITH_TIMEOUT(!samples_.isEmpty() && samples_.last().byteIn != "0B", kBound);
        const VpnStatus last = samples_.last();
        // Only the unit is checked, because the amount depends on how many readings were taken
        // before this line.
        QVERIFY(last.byteIn.endsWith("KB") || last.byteIn.endsWith("MB"));
        QCOMPARE(last.lastPacketReceive, QString());
        QVERIFY(engine_->sampling());
        stop();
        QVERIFY(!engine_->sampling());  // no sample once stopped
    }

    // --- the CA, pinned ---------------------------------------------------

    void caPinned_data() {
        QTest::addColumn<QString>("pin");  // "A", "B", "" or "junk"
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("logged");
        QTest::newRow("matching pin: installed") << "A" << true << "[IKEv2] Root CA: INSTALLED";
        QTest::newRow("another CA's pin: refused")
            << "B" << false << "[IKEv2] Root CA: refused, SHA-256 ";
        QTest::newRow("no pin: nothing installed, and why")
            << "" << false << "[IKEv2] Root CA: not installed, no pinned fingerprint is set";
        QTest::newRow("a pin that is no fingerprint: nothing installed")
            << "junk" << false << "[IKEv2] Root CA: not installed, no pinned fingerprint is set";
    }
    void caPinned() {
        QFETCH(QString, pin);
        QFETCH(bool, installed);
        QFETCH(QString, logged);
        // Pin A is given in upper case while the installed file is named in lower case, so the
        // match also depends on the fingerprint being normalised.
        pin_ = pin == "A" ? caA_.sha256.toUpper() : pin == "B" ? caB_.sha256 : pin;
        newEngine();
        // The start is accepted in every row: a CA that is refused or not pinned does not keep the
        // engine from dialling.
        QCOMPARE(start(ikev2Config({}, kServer, QString::fromLatin1(caA_.pem))),
                 StartResult::accepted);
        QVERIFY2(logs_->contains(logged), qPrintable(logs_->lines().join('\n')));
        const QStringList c = calls();
        QCOMPARE(countOf(c, kInstallCa), installed ? 1 : 0);
        QCOMPARE(machineRoots().size(), installed ? 1 : 0);
        // The IKE service is restarted only when a certificate was really added.
        QCOMPARE(countOf(c, "powershell -NoProfile|-Command|Restart-Service IKEEXT"),
                 installed ? 1 : 0);
        if (installed) {
            QCOMPARE(machineRoots(), QStringList{caA_.sha256 + ".pem"});
            // The root has to be in the store and the service restarted before the profile and the
            // dial. kProfileCall would fit the restart too, but inOrder has already moved past
            // that call.
            QVERIFY(inOrder(c, {kInstallCa, "powershell -NoProfile|-Command|Restart-Service",
                                kProfileCall, kDial}));
        }
        // The temporary folder goes with its script.
        QCOMPARE(QDir(path("temp")).entryList({"tirnvpn_ca*"}, QDir::Dirs).size(), 0);

        // Trusted once per run; a new run finds it already installed and
        // restarts nothing.
        stop();
        QCOMPARE(start(ikev2Config({}, kServer, QString::fromLatin1(caA_.pem))),
                 StartResult::accepted);
        QCOMPARE(countOf(calls(), kInstallCa), installed ? 1 : 0);
        if (installed) {
            stop();
            // The new engine no longer knows that the CA was dealt with, but the machine roots are
            // still in the state folder. The script therefore runs again, reports the certificate
            // as present, and the restart count stays at 1.
            newEngine();
            QCOMPARE(start(ikev2Config({}, kServer, QString::fromLatin1(caA_.pem))),
                     StartResult::accepted);
            QVERIFY(logs_->contains("[IKEv2] Root CA: ALREADY_INSTALLED"));
            QCOMPARE(countOf(calls(), "powershell -NoProfile|-Command|Restart-Service IKEEXT"), 1);
        }
    }

    void installScriptChecksThePinItself() {
        // A certificate swapped after the check: the script refuses it.
        const QString script = ikev2::installScriptLines("C:\\t\\it's.crt", caA_.sha256).join('\n');
        // Inside a single-quoted PowerShell string a quote is written twice, so it's.crt becomes
        // it''s.crt. A lone quote would end the string in the middle of the path.
        QVERIFY(script.contains("X509Certificate2('C:\\t\\it''s.crt')"));
        QVERIFY(script.contains("if ($hash -ne '" + caA_.sha256 + "')"));
        // The root goes into the machine's store, so the script must not name the one belonging to
        // the user.
        QVERIFY(!script.contains("CurrentUser"));
    }

    void rootCertificateAddress_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("served");  // "A", "B" or "" (download fails)
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("logged");
        QTest::newRow("https, the pinned CA")
            << "https://ca.tirnvpn.test/root.der"
            << "A" << true << true << "[IKEv2] Cert install: INSTALLED";
        QTest::newRow("https, another CA")
            << "https://ca.tirnvpn.test/root.der"
            << "B" << true << false << "[IKEv2] Cert install: refused, SHA-256 ";
        // The try counts as downloaded although no certificate arrives, because the address is
        // recorded first.
        QTest::newRow("https, download fails")
            << "https://ca.tirnvpn.test/root.der"
            << "" << true << false << "[IKEv2] Cert install: DOWNLOAD_FAILED";
        // The pinned CA would be served here, so the refusal can only come from the address. The
        // empty downloads_ shows that nothing was requested.
        QTest::newRow("http: refused before any download")
            << "http://ca.tirnvpn.test/root.der"
            << "A" << false << false << "[IKEv2] Cert install: refused, the address is not https";
        QTest::newRow("file: refused")
            << "file:///etc/ssl/ca.pem"
            << "A" << false << false << "[IKEv2] Cert install: refused, the address is not https";
    }
    void rootCertificateAddress() {
        QFETCH(QString, address);
        QFETCH(QString, served);
        QFETCH(bool, downloaded);
        QFETCH(bool, installed);
        QFETCH(QString, logged);
        pin_ = caA_.sha256;
        downloadBody_ = served == "A" ? caA_.pem : served == "B" ? caB_.pem : QByteArray();
        newEngine();
        const QString text =
            QStringLiteral(R"({"server": "%1", "root_cert_url": "%2"})").arg(kServer, address);
        // A root certificate that is refused or cannot be fetched does not fail the start; the
        // engine dials all the same.
        QCOMPARE(start(ikev2Config(text)), StartResult::accepted);
        QCOMPARE(downloads_.size(), downloaded ? 1 : 0);
        QVERIFY2(logs_->contains(logged), qPrintable(logs_->lines().join('\n')));
        QCOMPARE(countOf(calls(), kInstallCa), installed ? 1 : 0);
        QCOMPARE(machineRoots().size(), installed ? 1 : 0);
        QVERIFY(logs_->contains("[IKEv2] First-run setup complete"));
        // Once per run.
        stop();
        QCOMPARE(start(ikev2Config(text)), StartResult::accepted);
        // The list is not emptied between the starts, so an unchanged size means the second one
        // fetched nothing, even where the first download had failed.
        QCOMPARE(downloads_.size(), downloaded ? 1 : 0);
    }

    // --- start-up ---------------------------------------------------------

    void initializeStartsTheIkeServiceAndReattaches() {
        answer(rule("powershell", "Get-Service", "Stopped\r\n"));
        // newEngine() does not call this, so the other tests begin with an engine that has not
        // looked for an existing connection.
        QCoro::waitFor(engine_->initialize());
        QVERIFY(logs_->contains("[IKEv2] Initializing IKEv2 engine"));
        QVERIFY(logs_->contains("[IKEv2] IKE service status: Stopped"));
        QCOMPARE(countOf(calls(),
                         "powershell -NoProfile|-Command|Start-Service IKEEXT -ErrorAction "
                         "SilentlyContinue"),
                 1);
        // The helper reports the connection the last run left up.
        QCOMPARE(engine_->stageName(), kConnected);
        QVERIFY(engine_->monitoring());
        // This engine never dialled the connection, yet stopping it must still lift the IPv6
        // block.
        stop();
        QCOMPARE(lastServiceCall(calls()), kUnblock);
    }
};

QTEST_GUILESS_MAIN(WindowsIkev2EngineTest)
#include "windows_ikev2_engine_test.moc"
