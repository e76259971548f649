// The `tirnvpn` commands against a scripted tunnel and the real dev backend:
// each run is a fresh session on the same documents folder (a new
// invocation), its output read back as JSON, its exit code checked.
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include "cli_session.h"
#include "commands.h"
#include "controller/auth_controller.h"
#include "dev_backend_process.h"
#include "exit_codes.h"
#include "scripted_tunnel.h"
#include "service/apis.h"

using namespace tirn;
using namespace tirn::test;
using namespace std::chrono_literals;

namespace {

struct Run {
    // The code starts at -1 so that a run which was not carried through is not mistaken for one
    // that returned an exit code.
    int code = -1;
    QString out;
    QString err;
    // Output that is not JSON parses to a null document, whose object and array are empty, so the
    // comparisons in a test fail on a missing value instead of crashing.
    QJsonDocument json() const { return QJsonDocument::fromJson(out.toUtf8()); }
};

}  // namespace

class CliCommandsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Declared after dir_, so it is destroyed first: the child process is stopped before the
    // folder holding its database and certificates is removed.
    std::unique_ptr<DevBackendProcess> backend_;
    // Outlives the sessions that run() creates, which is how a later command can find the tunnel
    // that an earlier one brought up. The fixture keeps ownership; sessions get the raw pointer.
    std::unique_ptr<ScriptedTunnel> tunnel_;

    // One invocation: `args` as on the command line, on the scripted tunnel.
    Run run(const QStringList& args) {
        Run r;
        QTextStream out(&r.out);
        QTextStream err(&r.err);
        bool json = false;
        QString error;
        cli::Options options = cli::parseOptions(args, &json, &error);
        // A parse error ends the run before any session exists. The error text is not copied into
        // `err`, so a test can check only the code here.
        if (!error.isEmpty()) {
            r.code = cli::kUsage;
            return r;
        }
        cli::Output output{out, err, json, false};
        cli::Session::Parts parts;
        parts.tunnel = tunnel_.get();
        parts.clock = &ControllerClock::system();
        const QString echo = backend_->base() + "ip";
        // The lookup asks the backend's own echo instead of a public service. The request arrives
        // over loopback, so the address reported is 127.0.0.1. The URL is captured by value
        // because the session may call this later.
        parts.publicIpLookup = [echo] { return APIs::getPublicIpAddress({echo}, 5000ms); };
        cli::Session session(parts);
        // Runs the event loop until the command's coroutine has finished. The session dies at the
        // end of run(), so whatever the next command should know has to be in the documents folder
        // or in tunnel_.
        r.code = QCoro::waitFor(cli::runCommand(session, options, output));
        // QTextStream buffers, so without the flush the strings in `r` could be returned
        // incomplete.
        out.flush();
        err.flush();
        return r;
    }
    void signIn() {
        // Has to be the folder the sessions read, below the TIRNVPN_DOCUMENTS_DIR set in
        // initTestCase(), or the commands would still see nobody signed in.
        PreferenceStore store(dir_.filePath("documents/TirnVPN"));
        ApiClient api(store, backend_->base());
        AuthController auth(api, store);
        ResponseModel reg = QCoro::waitFor(auth.registration(
            "", "cli@example.net", "secret-pw-1", std::nullopt, "C", "", std::nullopt, "cli_user"));
        QVERIFY2(reg.isSuccess, qPrintable(reg.message.value_or("")));
        // The account must be on disk before this store goes away, because the next invocation
        // opens its own.
        store.waitForWrites();
    }

  private slots:
    void initTestCase() {
        qputenv("TIRNVPN_KEY_FILE", dir_.filePath("key").toUtf8());
        backend_ = std::make_unique<DevBackendProcess>(dir_.filePath("backend"));
        // start() has to succeed first: ca() and base(), read below, are filled from the banner it
        // waits for.
        QVERIFY(backend_->start());
        qputenv("TIRNVPN_CA_FILE", backend_->ca().toUtf8());
        qputenv("TIRNVPN_API_BASE", backend_->base().toUtf8());
        qputenv("TIRNVPN_DOCUMENTS_DIR", dir_.filePath("documents").toUtf8());
    }
    // QTest calls this before each test function and each data row, so the list of tunnel calls
    // starts empty every time. The scripts run on the system clock, so their 300 ms really pass.
    void init() {
        tunnel_ = std::make_unique<ScriptedTunnel>(ControllerClock::system());
        tunnel_->chooser = [](const VpnConfig&, bool isSwitch) {
            return isSwitch ? scripts::switches(300ms) : scripts::connects(300ms);
        };
    }

    void usageErrors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no command") << QStringList{};
        QTest::newRow("unknown command") << QStringList{"frobnicate"};
        QTest::newRow("unknown option") << QStringList{"status", "--loud"};
        QTest::newRow("--watch outside status") << QStringList{"connect", "--watch"};
        QTest::newRow("unknown protocol") << QStringList{"connect", "--protocol", "sctp"};
        QTest::newRow("--protocol outside connect") << QStringList{"status", "--protocol", "auto"};
        QTest::newRow("one hop") << QStringList{"connect", "--hops", "101"};
        QTest::newRow("four hops") << QStringList{"connect", "--hops", "1,2,3,4"};
        QTest::newRow("--timeout without seconds") << QStringList{"connect", "--timeout", "x"};
    }
    void usageErrors() {
        QFETCH(QStringList, args);
        // The code may come from parseOptions, which run() turns into kUsage itself, or from
        // runCommand; the test accepts both.
        QCOMPARE(run(args).code, int(cli::kUsage));
    }

    // The whole round of a user, each command a fresh invocation.
    void commandsOverTheController() {
        // Has to come before signIn(): it relies on a documents folder without an account.
        QCOMPARE(run({"servers"}).code, int(cli::kNotSignedIn));
        signIn();

        Run servers = run({"--json", "servers", "germany"});
        QCOMPARE(servers.code, int(cli::kOk));
        QStringList ids;
        for (const QJsonValue& s : servers.json().array())
            ids << s.toObject()["id"].toVariant().toString();
        QCOMPARE(ids, QStringList({"101", "102"}));

        // The same unknown location gives two different codes, which shows that consent is checked
        // before the location is looked up. The connect further down passes no flag, so the
        // acceptance given here must be stored even though this command fails.
        QCOMPARE(run({"connect", "atlantis"}).code, int(cli::kConsentDeclined));
        QCOMPARE(run({"connect", "atlantis", "--accept-data-notice"}).code, int(cli::kNoLocation));
        QVERIFY(tunnel_->calls.isEmpty());

        Run connect = run({"--json", "connect", "nl-ams", "--protocol", "wireguard"});
        QCOMPARE(connect.code, int(cli::kOk));
        const QJsonObject result = connect.json().object();
        QCOMPARE(result["state"].toString(), QString("connected"));
        QCOMPARE(result["protocol"].toString(), QString("WireGuard"));
        QCOMPARE(result["location"].toObject()["name"].toString(), QString("nl-ams-01"));
        QCOMPARE(result["public_ip"].toString(), QString("127.0.0.1"));
        QVERIFY(connect.err.contains("[connecting] WireGuard Netherlands"));  // the progress line
        // Exactly one start: the requested protocol was used directly, with no other tried first.
        QCOMPARE(tunnel_->callsStartingWith("start").size(), 1);

        // A second invocation finds the tunnel up and stops it.
        Run status = run({"--json", "status"});
        QCOMPARE(status.json().object()["state"].toString(), QString("connected"));
        QCOMPARE(status.json().object()["location"].toObject()["name"].toString(),
                 QString("nl-ams-01"));
        QCOMPARE(run({"disconnect"}).code, int(cli::kOk));
        QCOMPARE(tunnel_->calls.last(), QString("stop keep=0"));
        QCOMPARE(run({"--json", "status"}).json().object()["state"].toString(),
                 QString("disconnected"));

        // A protocol that is refused: the exit code says so.
        tunnel_->chooser = [](const VpnConfig&, bool) { return scripts::denied(300ms); };
        // The refusal comes after 300 ms, far inside the 20 s limit, so the code reflects the
        // refusal and not the timeout.
        QCOMPARE(run({"connect", "nl-ams", "--protocol", "wireguard", "--timeout", "20"}).code,
                 int(cli::kConnectFailed));

        Run inbox = run({"--json", "notifications"});
        QCOMPARE(inbox.code, int(cli::kOk));
        QCOMPARE(inbox.json().object()["notifications"].toArray().size(), 2);  // the welcome

        QCOMPARE(run({"logout"}).code, int(cli::kOk));
        // This is a new session, so it proves that logout removed the stored sign-in and not just
        // the state in memory.
        QCOMPARE(run({"notifications"}).code, int(cli::kNotSignedIn));
    }
};

QTEST_GUILESS_MAIN(CliCommandsTest)
#include "cli_commands_test.moc"
