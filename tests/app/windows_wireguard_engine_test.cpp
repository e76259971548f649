// WindowsWireguardEngine against scripted stand-ins: the Windows tools are
// tests/fixtures/wireguard_tools (a tunnel service whose state lives in
// files: "installed", "up", ...), the service pipe is a scripted transport
// that installs, switches and removes that same tunnel, and the engine's
// interface probe reads the "up" file. Every tool call and pipe request
// lands in one log, so a test reads the whole order of what the engine did.
// The engine against a real WireGuard peer is tests/e2e/wireguard_engine_e2e.
#include <sys/stat.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "controller/pref.h"
#include "log_capture.h"
#include "model/vpn_stage.h"
#include "protocol/service_protocol.h"
#include "service/elevation_tracker.h"
#include "service/windows_wireguard_engine.h"
#include "service/wireguard_config.h"
#include "service/wireguard_elevated_setup.h"
#include "service/wireguard_kill_switch.h"
#include "service/wireguard_paths.h"
#include "service/wireguard_tunnel_control.h"

using namespace tirn;
using namespace std::chrono_literals;

namespace {

constexpr int kBound = 20000;  // ms: every wait below ends long before this

// The base server configuration, sending all IPv4 traffic through the tunnel. The test for refused
// configurations searches the log for "GDac95", the start of this private key, so changing the key
// means changing that check as well.
const QString kConfigA = QStringLiteral(
    "[Interface]\n"
    "PrivateKey = GDai16dhKCsiOjdW/uhTbLQLYtiUheKrN04Uu/T+hrn=\n"
    "Address = 10.66.0.2/32\n"
    "DNS = 10.66.0.1\n"
    "\n"
    "[Peer]\n"
    "PublicKey = /iJurdiRjFnT9lmEQ39mU+9vRbL8Hab3+BPU3tqybSY=\n"
    "Endpoint = 203.0.113.1:51820\n"
    "AllowedIPs = 0.0.0.0/0\n");
const QString kConfigB =
    QString(kConfigA).replace("10.66.0.2", "10.67.0.2").replace("203.0.113.1", "203.0.113.2");

const QString kPrepare = stage::name(VpnStage::prepare);
const QString kConnecting = stage::name(VpnStage::connecting);
const QString kAuthenticating = stage::name(VpnStage::authenticating);
const QString kConnected = stage::name(VpnStage::connected);
const QString kDisconnected = stage::name(VpnStage::disconnected);
const QString kDenied = stage::name(VpnStage::denied);
const QString kHolding = stage::name(VpnStage::killSwitchActive);
// Built from the constants above, which exist already because objects in one source file are
// initialised in the order they are defined. Moving this list above them would copy strings that
// are not constructed yet.
const QStringList kConnectStages = {kPrepare, kConnecting, kAuthenticating, kConnected};
// WireGuard's own tool asked whether the server has answered.
const QString kHandshakes = QStringLiteral("wg.exe show TirnVPN latest-handshakes");

// Login fields stay empty and the whole server description travels in the text. The fifth field is
// the same address for both configurations, so a test tells the two servers apart by the
// configuration text alone.
VpnConfig wireguardConfig(const QString& text) {
    return VpnConfig{{}, {}, text, VpnProtocol::wireguard, QStringLiteral("203.0.113.1"), {}};
}

// The scripted tools' state folder: a file per fact.
class ToolState {
  public:
    QString folder;
    // An empty content makes a bare flag, and a value is the file's content: the fact
    // "busy_starts=10" becomes a file "busy_starts" holding "10". Truncating means setting a fact
    // again replaces its old value. A failed check here returns from this helper only; the calling
    // test runs on, already marked as failed.
    void set(const QString& name, const QByteArray& content = {}) const {
        QFile file(folder + '/' + name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // Clearing a fact that is not set changes nothing, so callers need not look first.
    void clear(const QString& name) const { QFile::remove(folder + '/' + name); }
    bool has(const QString& name) const { return QFile::exists(folder + '/' + name); }
    // Pipe requests go into the same "calls" file as the tool calls, which is what makes their
    // order comparable. The file is opened and closed for each line, so the text is on disk before
    // another process appends its own.
    void note(const QString& line) const {
        QFile file(folder + "/calls");
        if (file.open(QIODevice::Append)) file.write(line.toUtf8() + '\n');
    }
    // A missing file reads as an empty list. Tests rely on that twice over: they delete the file
    // to start a fresh log, and they compare with an empty list to show that nothing was called.
    // Skipping empty parts drops the piece after the last line end.
    QStringList calls() const {
        QFile file(folder + "/calls");
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
};

// The privileged service behind the engine's transport: it answers each verb
// as scripted (default "OK"; an empty reply is none) and, on "OK", installs,
// switches or removes the tunnel of the scripted tools.
class ScriptedPipe {
  public:
    // Not owned. It must be set before the first request, because send() writes to the log through
    // it at once; init() points it at the test's own ToolState, which outlives the requests.
    const ToolState* tools = nullptr;
    // When false, a request is still logged but gets no answer, and neither delay nor effect takes
    // place.
    bool running = true;
    // Keyed by verb. A verb without an entry answers "OK"; an entry with an empty string waits out
    // its delay and then gives no reply, unlike a service that is not running, which gives none at
    // once.
    QHash<QString, QString> replies;
    QHash<QString, int> delays;  // ms
    QStringList configsSeen;     // the configurations handed over, in order
    // Starts true and stays false after the first file that other users could reach, so one check
    // at the end of a test covers all requests in it.
    bool everyFilePrivate = true;

    // The command is taken by value because the coroutine is suspended during the delay and uses
    // the text afterwards. It is logged before the delay, so a test can wait for the log entry and
    // act while the request is still on its way; the tunnel changes only after the delay. The
    // timeout argument is not applied here.
    QCoro::Task<std::optional<QString>> send(QString command, std::chrono::milliseconds) {
        tools->note("pipe " + command);
        const QString verb = command.section('|', 0, 0);
        if (!running) co_return std::nullopt;
        const std::chrono::milliseconds delay(delays.value(verb));
        co_await QCoro::sleepFor(delay);
        const QString reply = replies.value(verb, QStringLiteral("OK"));
        const bool ok = reply == QLatin1String("OK");
        // The configuration's path sits in a different field for each verb: field 2 in
        // "WG_INSTALL_TUNNEL|exe|file|name|rights" and field 1 in "WG_SWITCH_TUNNEL|file". The
        // suffix test below would match WG_UNINSTALL_TUNNEL too, but this condition lets only the
        // two verbs through. The file is recorded even when the scripted reply is a refusal.
        if (verb == QLatin1String(protocol::verb::kWgInstallTunnel) ||
            verb == QLatin1String(protocol::verb::kWgSwitchTunnel)) {
            // The service reads the caller's file while the request runs.
            seeConfig(command.section('|', verb.endsWith("INSTALL_TUNNEL") ? 2 : 1,
                                      verb.endsWith("INSTALL_TUNNEL") ? 2 : 1));
            // "up" is the fact the engine's interface probe reads, so from here on the engine sees
            // a running tunnel. "installed" is set with it, so a later connection can find the
            // tunnel service.
            if (ok) {
                tools->set("installed");
                tools->set("up");
            }
        }
        // Only a request answered "OK" removes the tunnel; a scripted refusal leaves both facts as
        // they were.
        if (verb == QLatin1String(protocol::verb::kWgUninstallTunnel) && ok) {
            tools->clear("up");
            tools->clear("installed");
        }
        if (reply.isEmpty()) co_return std::nullopt;
        co_return reply;
    }

  private:
    // The mask 077 picks the group's and the others' permission bits: mode 0600 gives 0 and
    // passes, 0644 gives 044 and does not. A file that is gone makes stat fail and counts as not
    // private. A file that cannot be opened still adds an entry, so the list keeps one entry for
    // each request.
    void seeConfig(const QString& path) {
        QFile file(path);
        struct stat st {};
        everyFilePrivate = everyFilePrivate &&
                           ::stat(QFile::encodeName(path).constData(), &st) == 0 &&
                           (st.st_mode & 077) == 0;
        configsSeen << (file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                                       : QStringLiteral("<unreadable>"));
    }
};

// Whether `calls` holds entries starting with each of `expected`, in that
// order (others may come between).
bool inOrder(const QStringList& calls, const QStringList& expected) {
    // One pass with a moving position: each wanted prefix uses up the call it matched, so a prefix
    // listed twice needs two calls. With the calls "sc query", "sc start", "ipconfig", "sc start"
    // and the wanted "sc query", "sc start", "sc start", the position goes 0, 1, 2, 4 and the
    // answer is true. An empty list of wanted calls is true for any log.
    qsizetype at = 0;
    for (const QString& want : expected) {
        while (at < calls.size() && !calls[at].startsWith(want))
            ++at;
        if (at == calls.size()) return false;
        ++at;
    }
    return true;
}

// Matches by prefix, so a short one gathers several requests: "pipe KILL_SWITCH" counts the ON,
// OFF and SERVER requests together.
qsizetype countOf(const QStringList& calls, const QString& prefix) {
    qsizetype n = 0;
    for (const QString& call : calls)
        n += call.startsWith(prefix) ? 1 : 0;
    return n;
}

// Whether `wg show` was asked at all, and only before the first `prefix`.
bool asksEndBefore(const QStringList& calls, const QString& prefix) {
    // Both positions start at -1, which settles the missing cases: without a wg call the first
    // condition fails, and without the prefix -1 cannot be greater than a real position. For "sc
    // start", "wg.exe …", "wg.exe …", "sc stop" and the prefix "sc stop" the last ask is 2 and the
    // first match 3, so the answer is true.
    qsizetype lastAsk = -1;
    qsizetype first = -1;
    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (calls[i].startsWith(QLatin1String("wg.exe "))) lastAsk = i;
        if (first < 0 && calls[i].startsWith(prefix)) first = i;
    }
    return lastAsk >= 0 && first > lastAsk;
}

// "1.5KB" back to bytes, roughly: enough to see counts grow.
double bytesOf(const QString& text) {
    // The longer units must be tried first, since each of them also ends in "B". "1.5KB" matches
    // "KB", leaves "1.5" and gives 1536; tried with "B" first it would leave "1.5K", which does
    // not convert and gives 0. Text without a unit gives -1, below any real count.
    for (auto [unit, factor] : {std::pair{"GB", 1073741824.0}, std::pair{"MB", 1048576.0},
                                std::pair{"KB", 1024.0}, std::pair{"B", 1.0}})
        if (text.endsWith(QLatin1String(unit)))
            return text.chopped(int(qstrlen(unit))).toDouble() * factor;
    return -1;
}

}  // namespace

// Each test gets a new folder, scripted pipe, preference store and engine from init(), sets facts
// and replies, and drives the engine through start() and stop(). It then checks two records: the
// stages the engine published, and the log of tool calls and pipe requests. The engine's callbacks
// point into this object and its store is passed by reference, so the engine has to go before
// either, which cleanup() sees to.
class WindowsWireguardEngineTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    ToolState tools_;
    ScriptedPipe pipe_;
    std::unique_ptr<PreferenceStore> store_;
    std::unique_ptr<WindowsWireguardEngine> engine_;
    // Stage names in the order the engine published them since newEngine() or the last clear.
    // Tests compare the whole list, so an extra or repeated stage fails them too.
    QStringList stages_;
    QList<VpnStatus> samples_;
    // Raised by 1500 each time the probe is read with the tunnel up: the first reading gives 3000
    // and 1500, the second 6000 and 3000.
    quint64 counted_ = 0;
    // Kept so that a test can change one limit and hand the full set to setTimings() again, with
    // the other short waits intact.
    WireguardEngineTimings timings_;  // what newEngine() gave the engine
    QByteArray tempFolder_;

    QString path(const QString& relative) const { return dir_->filePath(relative); }
    QString wireguardExe() const { return path("program/wireguard/wireguard.exe"); }

    void newEngine() {
        engine_.reset();
        wireguard::TunnelProbe probe;
        probe.active = [this] { return tools_.has("up"); };
        // Traffic grows with every sample while the tunnel runs.
        probe.counters = [this]() -> std::optional<platform::InterfaceCounters> {
            // With the tunnel down there are no counters at all, as opposed to counters of zero,
            // and the count does not move.
            if (!tools_.has("up")) return std::nullopt;
            counted_ += 1500;
            return platform::InterfaceCounters{counted_ * 2, counted_};
        };
        // The transport keeps the address of the member, not a copy. init() assigns a new value to
        // that same member, so the address stays good and replies changed in mid-test take effect
        // on the next request.
        ScriptedPipe* pipe = &pipe_;
        engine_ = std::make_unique<WindowsWireguardEngine>(
            *store_, WindowsWireguardEngine::Links{
                         [pipe](QString command, std::chrono::milliseconds timeout) {
                             return pipe->send(command, timeout);
                         },
                         probe});
        // Starts again from the defaults, so a limit changed by one test does not reach the next.
        // The pauses are cut to milliseconds to keep polling quick, while the limits of 2 s leave
        // room for scripted tools that run as real processes; all of them lie far below the 20 s
        // bound of the waits.
        WireguardEngineTimings& t = timings_;
        t = {};
        t.tunnelPoll = 10ms;
        t.viaServiceLimit = t.servicePipeLimit = t.elevatedLimit = t.switchLimit = 2s;
        t.handshakeLimit = 2s;
        t.startRetryGap = 5ms;
        t.stopChecks = t.uninstallChecks = t.switchStopChecks = 20;
        t.elevatedLogPause = 10ms;
        t.install.settle = 10ms;
        t.killSwitch.taskSettle = 10ms;
        t.killSwitch.scriptSettle = 10ms;
        t.statusInterval = 30ms;
        t.monitorInterval = 30ms;
        engine_->setTimings(t);
        stages_.clear();
        samples_.clear();
        connect(engine_.get(), &VpnEngine::stageChanged, this,
                [this](VpnStage s) { stages_ << stage::name(s); });
        connect(engine_.get(), &VpnEngine::statusChanged, this,
                [this](const VpnStatus& s) { samples_ << s; });
    }

    // Runs the event loop until the start has its result. The engine's other work and timers go on
    // meanwhile, so stages_ is filled by the time this returns. A test that must act in the middle
    // of a start calls startVpn() itself and keeps the task.
    StartResult start(const QString& text, bool killSwitch = false) {
        return QCoro::waitFor(engine_->startVpn(wireguardConfig(text), StartOptions{killSwitch}));
    }
    // With `keep` the kill switch goes on holding after the tunnel is gone; without it the stop
    // ends in "disconnected".
    void stop(bool keep = false) { QCoro::waitFor(engine_->stopVpn(StopOptions{keep})); }
    // Work the engine has queued can outlast the call that caused it. Tests call this before they
    // read the log for such work, or before they delete the log, so that a late entry does not
    // turn up in the new one.
    void waitIdle() {
        QCoro::Task<> idle = engine_->idle();
        QTRY_VERIFY_WITH_TIMEOUT(idle.isReady(), kBound);
    }
    // A connection through the user's own service control.
    void connectFirst(bool killSwitch = false) {
        // "installed" without "up" leads the engine to start the existing tunnel service. Stages
        // and log are emptied afterwards, so a test sees only what it causes itself. With the kill
        // switch on, its arming for this first connection is dropped from the log too, which the
        // counts of KILL_SWITCH_ON in later checks depend on.
        tools_.set("installed");
        QCOMPARE(start(kConfigA, killSwitch), StartResult::accepted);
        QCOMPARE(engine_->stageName(), kConnected);
        stages_.clear();
        QFile::remove(tools_.folder + "/calls");
    }
    // The names the engine uses for its staged files and for WireGuard's installer, looked up in
    // the folder that TMPDIR points to during a test.
    QStringList tempLeftovers() const {
        return QDir(path("temp")).entryList({"wg_*", "wireguard-installer.exe"}, QDir::Files);
    }
    // The folder's mode is set explicitly, since mkpath() leaves it to the process's umask. That
    // way the mode of the two script files is what decides whether the engine will use them. The
    // content hardly matters; the engine looks at who may write.
    void makeScripts(QFile::Permissions mode) {
        const QString folder = wireguard::scriptsFolder();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        for (bool on : {true, false}) {
            QFile script(wireguard::killSwitchScript(on));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("@echo off\r\n");
            script.close();
            QVERIFY(script.setPermissions(mode));
        }
    }

  private slots:
    void initTestCase() {
        // Put in front of the search path, so "sc", "powershell" and the like resolve to the
        // scripted tools. This runs once for the whole class; in init() the path would grow with
        // every test.
        qputenv("PATH", QByteArray(TIRN_FIXTURES "/wireguard_tools:") + qgetenv("PATH"));
        // Read before init() points TMPDIR elsewhere. An unset variable reads as empty, which
        // init() turns back into an unset one.
        tempFolder_ = qgetenv("TMPDIR");
    }

    // The order matters: the temporary folder needs the restored TMPDIR, the environment needs the
    // folder, and the engine comes last because it works with the paths, the pipe and the store
    // set up before it.
    void init() {
        // Each test's temporary folder lies in the one before, which is gone.
        if (tempFolder_.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", tempFolder_);
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        for (const char* folder : {"tools", "program/wireguard", "temp", "xdg", "documents",
                                   "ProgramData/TirnVPN", "ProgramData/WireGuard/Configurations"})
            QVERIFY(QDir().mkpath(path(folder)));
        // Opening it for writing creates an empty file. It is enough that the program exists: the
        // scripted tools do the work, and the installer test removes the folder to get the
        // opposite case.
        QFile wireguardProgram(path("program/wireguard/wireguard.exe"));
        QVERIFY(wireguardProgram.open(QIODevice::WriteOnly));
        // wg.exe answers for the scripted tunnel (its handshakes).
        QVERIFY(QFile::link(TIRN_FIXTURES "/wireguard_tools/scripted_tool.sh",
                            path("program/wireguard/wg.exe")));
        tools_.folder = path("tools");
        qputenv("TIRN_WG_FAKE", QFile::encodeName(tools_.folder));
        qputenv("TIRNVPN_DATA_DIR", QFile::encodeName(path("ProgramData/TirnVPN")));
        qputenv("TIRNVPN_PROGRAM_DIR", QFile::encodeName(path("program")));
        qputenv("TIRNVPN_PROGRAM_FILES_DIR", QFile::encodeName(path("ProgramFiles")));
        qputenv("TMPDIR", QFile::encodeName(path("temp")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(path("xdg")));
        // Assigning a fresh pipe drops replies, delays and recorded configurations, and with them
        // the pointer to the tools, which therefore has to be set again right after.
        pipe_ = ScriptedPipe();
        pipe_.tools = &tools_;
        store_ = std::make_unique<PreferenceStore>(path("documents"));
        counted_ = 0;
        newEngine();
    }

    // Runs after a failed test as well. The engine is let finish and then goes first, because it
    // holds a reference to the store and its callbacks read the folder; the folder is deleted
    // last, when nothing uses it any more.
    void cleanup() {
        if (engine_) waitIdle();
        engine_.reset();
        store_.reset();
        dir_.reset();
    }

    // --- the ways up ------------------------------------------------------

    void connectWays_data() {
        // In each row, toolState lists facts as "name" or "name=value", an empty installReply
        // means the service gives no answer, and the two call lists hold prefixes of log lines:
        // one set that must appear in that order, one that must not appear at all.
        QTest::addColumn<QStringList>("toolState");
        QTest::addColumn<QString>("installReply");
        QTest::addColumn<bool>("configFolderWritable");
        QTest::addColumn<QString>("finalStage");
        QTest::addColumn<QStringList>("callsInOrder");
        QTest::addColumn<QStringList>("neverCalled");

        const QString install = QStringLiteral("pipe WG_INSTALL_TUNNEL|");
        const QString elevated = QStringLiteral("powershell ");
        QTest::newRow("the user's own service control")
            << QStringList{"installed"} << "OK" << true << kConnected
            << QStringList{"sc query", "sc start"} << QStringList{install, elevated};
        // The scripted tools end like any Unix process, with 8 bits of exit code: 1061 is 4 * 256
        // + 37, so the engine reads 37 and has to map it back before it can tell "busy" from other
        // failures. Without that mapping it would not go on trying.
        QTest::newRow("sc busy ten times (1061 read back from its low 8 bits)")
            << QStringList{"installed", "busy_starts=10"} << "OK" << true << kConnected
            << QStringList{"sc query", "sc start", "sc start"} << QStringList{install};
        QTest::newRow("no tunnel service yet: the service pipe")
            << QStringList{} << "OK" << true << kConnected << QStringList{"sc query", install}
            << QStringList{"sc start", elevated};
        QTest::newRow("sc start refused: the service pipe")
            << QStringList{"installed", "start_fails"} << "OK" << true << kConnected
            << QStringList{"sc query", "sc start", install} << QStringList{elevated};
        // Starting the tunnel service on the file it has would connect to
        // the previous server.
        QTest::newRow("configuration not writable: no start on the old file, the pipe")
            << QStringList{"installed"} << "OK" << false << kConnected
            << QStringList{"sc query", install} << QStringList{"sc start", elevated};
        // The "elevated" fact lets the elevated run succeed; the next row has no such fact and
        // ends in "denied". The long prefix pins the exact PowerShell call up to the opening
        // quotes of the staged script's path, which differs from run to run.
        QTest::newRow("the service refuses: elevated connect")
            << QStringList{"elevated"} << "ERROR|Access denied" << true << kConnected
            << QStringList{install,
                           "powershell -NoProfile -NonInteractive -WindowStyle Hidden "
                           "-ExecutionPolicy Bypass -Command Start-Process cmd -Verb "
                           "RunAs -Wait -WindowStyle Hidden -ArgumentList '/c','\""}
            << QStringList{"sc start"};
        QTest::newRow("no service, no consent: denied")
            << QStringList{} << "" << true << kDenied << QStringList{"sc query", install, elevated}
            << QStringList{"sc start"};
    }
    // Sets up one row, starts once and then checks result, stages and log. The later checks depend
    // on which way was taken, and they read that from the log, so a new row gets the checks that
    // fit it without naming its way.
    void connectWays() {
        QFETCH(QStringList, toolState);
        QFETCH(QString, installReply);
        QFETCH(bool, configFolderWritable);
        QFETCH(QString, finalStage);
        QFETCH(QStringList, callsInOrder);
        QFETCH(QStringList, neverCalled);
        const QString install = QStringLiteral("pipe WG_INSTALL_TUNNEL|");
        const QString elevated = QStringLiteral("powershell ");
        for (const QString& fact : toolState)
            tools_.set(fact.section('=', 0, 0), fact.section('=', 1).toUtf8());
        pipe_.replies[protocol::verb::kWgInstallTunnel] = installReply;
        // A folder at the file's own path makes the write fail even for a user whom file
        // permissions do not stop.
        if (!configFolderWritable) {
            // Where WireGuard's file would go, a folder: the write fails.
            QVERIFY(QDir().mkpath(wireguard::configFile()));
        }
        const ElevationTracker& tracker = ElevationTracker::instance();

        const StartResult result = start(kConfigA);

        QCOMPARE(engine_->stageName(), finalStage);
        const QStringList calls = tools_.calls();
        QVERIFY2(inOrder(calls, callsInOrder), qPrintable(calls.join('\n')));
        for (const QString& call : neverCalled)
            QVERIFY2(countOf(calls, call) == 0, qPrintable(call + " in\n" + calls.join('\n')));
        QCOMPARE(countOf(calls, "pipe WG_GRANT_CONFIG_DIR"), 0);
        if (finalStage == kConnected) {
            QCOMPARE(result, StartResult::accepted);
            QCOMPARE(stages_, kConnectStages);
        } else {
            QCOMPARE(result, StartResult::failed);
            QCOMPARE(stages_, (QStringList{kPrepare, kConnecting, kAuthenticating, kDenied}));
        }
        // Ten refused starts and the one that works make 11. The row is found by its name, so
        // renaming the row without this text silently drops the check.
        if (QTest::currentDataTag() ==
            QLatin1String("sc busy ten times (1061 read back from its low 8 bits)"))
            QCOMPARE(countOf(calls, "sc start"), 11);
        // An install request was made. Its fields are compared in full: program, the private
        // copy's path, tunnel name and service rights. The pattern ends in ".*" because a regular
        // expression has to match the whole list entry here.
        if (countOf(calls, install) > 0) {
            // The service got the user's private copy, exactly the
            // configuration, and the copy is gone again.
            const QString request = calls[calls.indexOf(QRegularExpression("^pipe WG_INSTALL.*"))];
            QCOMPARE(request, "pipe WG_INSTALL_TUNNEL|" + wireguardExe() + '|' +
                                  wireguard::privateConfigFile() + "|TirnVPN|" +
                                  QLatin1String(wireguard::kTunnelServiceSddl));
            // One entry exactly, so the configuration was handed over a single time. It is
            // compared with the parsed form, which is what the engine writes, rather than with the
            // raw text.
            QCOMPARE(pipe_.configsSeen,
                     QStringList{wireguard::parseConfig(wireguardConfig(kConfigA))});
            QVERIFY(pipe_.everyFilePrivate);
            QVERIFY(!QFile::exists(wireguard::privateConfigFile()));
        }
        // On this way the engine writes WireGuard's own file before starting the service. It holds
        // the private key, so neither the group nor others may read it.
        if (countOf(calls, "sc start") > 0 && configFolderWritable) {
            QFile written(wireguard::configFile());
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(written.readAll()),
                     wireguard::parseConfig(wireguardConfig(kConfigA)));
            QCOMPARE(written.permissions() & (QFile::ReadOther | QFile::ReadGroup),
                     QFile::Permissions());
        }
        // Checked in this direction only: the tracker is one object for the whole process, so a
        // row without elevation may still find it busy from an earlier one.
        if (countOf(calls, elevated) > 0) QVERIFY(tracker.busy());
        // Covers every row, whether it connected or not: staged files hold the configuration with
        // its private key and must not outlive the start.
        QCOMPARE(tempLeftovers(), QStringList());
    }

    // What the elevated connect ran: the staged script and its companions.
    void elevatedConnectStagesItsSetup() {
        // With the pipe down and no tunnel service, the elevated way is the one left. The files
        // are read from the tools' "staged" folder, because the engine's own copies in the
        // temporary folder are gone once the start returns.
        tools_.set("elevated");
        pipe_.running = false;
        QCOMPARE(start(kConfigA), StartResult::accepted);
        const QString staged = tools_.folder + "/staged/";
        QFile pending(staged + "wg_pending.conf");
        QVERIFY(pending.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(pending.readAll()),
                 wireguard::parseConfig(wireguardConfig(kConfigA)));
        QFile script(staged + "wg_connect.bat");
        QVERIFY(script.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(script.readAll()).split("\r\n");
        // Prefixes of script lines in the order they must come; other lines may lie between. The
        // old tunnel service goes before the new one is installed. The scripts' folder is made
        // anew and its owner and rights are set before a script is copied in, and the tasks that
        // run the scripts are created last. Brackets carry "^" because cmd would otherwise read
        // them as its own syntax.
        const QStringList expected = {
            "@echo off",
            "chcp 65001 >nul",
            "if not exist",
            "copy /y \"" + path("temp/wg_pending.conf") + "\" \"" + wireguard::configFile() + '"',
            '"' + wireguardExe() + "\" /uninstalltunnelservice \"TirnVPN\"",
            '"' + wireguardExe() + "\" /installtunnelservice",
            "sc sdset \"WireGuardTunnel$TirnVPN\" D:^(A;;CCLCSWRPWPDTLOCRRC;;;SY^)",
            "if exist \"" + wireguard::scriptsFolder() + "\" rmdir /s /q",
            "mkdir \"" + wireguard::scriptsFolder() + '"',
            "icacls \"" + wireguard::scriptsFolder() + "\" /setowner",
            "icacls \"" + wireguard::scriptsFolder() +
                "\" /inheritance:r /grant:r *S-1-5-18:^(OI^)^(CI^)F "
                "*S-1-5-32-544:^(OI^)^(CI^)F *S-1-5-32-545:^(OI^)^(CI^)RX",
            "copy /y \"" + path("temp/wg_ks_on.cmd") + "\" \"" + wireguard::killSwitchScript(true) +
                '"',
            "schtasks /Create /F /TN TirnVPN_KillSwitchOn /XML \"" +
                path("temp/wg_ks_on_task.xml") + '"',
            "schtasks /Create /F /TN TirnVPN_KillSwitchOff /XML",
            "echo ks_tasks_done",
            "if exist"};
        QVERIFY2(inOrder(lines, expected), qPrintable(lines.join('\n')));
        // Nothing opens WireGuard's folder (it holds the private key) or the
        // task files to other users.
        for (const QString& line : lines) {
            // S-1-5-4 is the well-known identifier of interactively logged-on users; a grant to it
            // would open the files to whoever sits at the machine.
            QVERIFY2(!line.contains("S-1-5-4:"), qPrintable(line));
            QVERIFY2(!line.contains("System32\\Tasks"), qPrintable(line));
        }
        // The task file is UTF-16 with its byte order mark FF FE. The two mark bytes are skipped
        // and the rest halved into 16-bit units, so a file of 202 bytes gives 100 units. Reading
        // them directly needs a little-endian machine.
        QFile task(staged + "wg_ks_on_task.xml");
        QVERIFY(task.open(QIODevice::ReadOnly));
        const QByteArray bytes = task.readAll();
        QVERIFY(bytes.startsWith("\xff\xfe"));
        const QString xml = QString::fromUtf16(
            reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
        // SYSTEM and the administrators get full control, interactive users only read and execute.
        // That lets the app run the task later without elevation, while the user cannot change
        // what it runs. The task itself runs as S-1-5-18, the system account, which is why this
        // limit matters.
        QVERIFY(
            xml.contains("<SecurityDescriptor>D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FRFX;;;IU)"
                         "</SecurityDescriptor>"));
        QVERIFY(xml.contains("<UserId>S-1-5-18</UserId>"));
        QVERIFY(xml.contains("<Arguments>/c &quot;" + wireguard::killSwitchScript(true) +
                             "&quot;</Arguments>"));
        QFile on(staged + "wg_ks_on.cmd");
        QVERIFY(on.open(QIODevice::ReadOnly));
        // Every line ends in CR LF, the last one included, so the joined text needs one more at
        // its end.
        QCOMPARE(QString::fromUtf8(on.readAll()),
                 wireguard::killSwitchScriptLines(true, wireguardExe()).join("\r\n") + "\r\n");
    }

    // The fall-back scripts, line for line.
    void killSwitchScriptLines() {
        // Rules are deleted by name before they are added, because netsh adds a second rule under
        // a name that exists already, and repeated runs would pile them up. Seven names are
        // deleted and six added; AllowVPNCore is only ever deleted by these scripts.
        const QString del = "netsh advfirewall firewall delete rule name=TirnVPN_KillSwitch_";
        const QString add = "netsh advfirewall firewall add rule name=TirnVPN_KillSwitch_";
        QStringList deletions;
        for (const char* rule : {"AllowVPN", "AllowLocal", "AllowDNS", "AllowDHCP", "AllowWG",
                                 "AllowWGExe", "AllowVPNCore"})
            deletions << del + rule + " >nul 2>&1";
        const QString program = "C:\\Program Files\\WireGuard\\wireguard.exe";
        const QStringList adds = {
            add +
                "AllowVPN dir=out action=allow interface=any "
                "remoteip=10.0.0.0/8,172.16.0.0/12,192.168.0.0/16",
            add + "AllowLocal dir=out action=allow remoteip=localsubnet",
            add + "AllowDNS dir=out action=allow protocol=udp remoteport=53",
            add + "AllowDHCP dir=out action=allow protocol=udp localport=68 remoteport=67",
            add + "AllowWG dir=out action=allow protocol=udp remoteport=51820",
            add + "AllowWGExe dir=out action=allow program=\"" + program + '"',
        };
        const QStringList head = {"@echo off", "chcp 65001 >nul"};
        const QString block =
            "netsh advfirewall set allprofiles firewallpolicy "
            "blockinbound,blockoutbound";
        const QString allow =
            "netsh advfirewall set allprofiles firewallpolicy "
            "blockinbound,allowoutbound";
        // The blocking policy comes after the allow rules, so the tunnel, local network, DNS and
        // DHCP have their exceptions before outbound traffic is cut. The off script removes the
        // same rules and only then sets the policy back to allowing outbound traffic.
        QCOMPARE(wireguard::killSwitchScriptLines(true, program),
                 head + deletions + adds + QStringList{block});
        QCOMPARE(wireguard::killSwitchScriptLines(false, program),
                 head + deletions + QStringList{allow});
    }

    // The variants are made from the good configuration with one thing added, so the refusal can
    // only come from that addition. "PostUp" would run a program, and a key the parser does not
    // know is refused rather than skipped.
    void refusedConfigurations_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        const QString refused = "[WG] Server configuration refused";
        QTest::newRow("a PostUp script") << kConfigA + "[Interface]\nPostUp = calc.exe\n"
                                         << refused;
        QTest::newRow("a routing table")
            << QString(kConfigA).replace("DNS = 10.66.0.1", "DNS = 10.66.0.1\nTable = off")
            << refused;
        QTest::newRow("an unknown key")
            << QString(kConfigA).replace("DNS =", "Jc = 4\nDNS =") << refused;
        QTest::newRow("no configuration") << ""
                                          << "[WG] No WireGuard config found";
    }
    // The tunnel service is marked as installed, so a configuration that got through would reach
    // "sc start" and connect. The empty log shows that the text is judged before even "sc query"
    // runs.
    void refusedConfigurations() {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        tools_.set("installed");
        test::LogCapture log;
        QCOMPARE(start(text), StartResult::failed);
        QCOMPARE(engine_->stageName(), kDenied);
        QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
        // Neither the key's name nor the start of its value may be logged, also when the refusal
        // names the offending line.
        QVERIFY(!log.contains("PrivateKey") && !log.contains("GDac95"));
        // Nothing was installed, started or handed over.
        QCOMPARE(tools_.calls(), QStringList());
        QVERIFY(!QFile::exists(wireguard::configFile()));
    }

    // --- switching, stopping ----------------------------------------------

    void fastSwitch_data() {
        // Each row lists the complete stages. A fast switch starts at "connecting", without
        // "prepare"; the full reconnect shows its attempt at a switch first, then "disconnected"
        // and a whole new start.
        QTest::addColumn<QString>("switchReply");
        QTest::addColumn<bool>("configFolderWritable");
        QTest::addColumn<QStringList>("stages");
        QTest::addColumn<QStringList>("callsInOrder");
        QTest::newRow("the service switches")
            << "OK" << true << QStringList{kConnecting, kAuthenticating, kConnected}
            << QStringList{"pipe WG_SWITCH_TUNNEL|" + QString(), kHandshakes};
        QTest::newRow("a service without the verb: the user's own service control")
            << "ERROR|Unknown command: WG_SWITCH_TUNNEL" << true
            << QStringList{kConnecting, kAuthenticating, kConnected}
            << QStringList{"pipe WG_SWITCH_TUNNEL|", "sc stop", "sc start", kHandshakes};
        QTest::newRow("no fast way: a full reconnect")
            << "ERROR|Access denied" << false
            << QStringList{kConnecting, kDisconnected,   kPrepare,
                           kConnecting, kAuthenticating, kConnected}
            << QStringList{"pipe WG_SWITCH_TUNNEL|", "sc stop", "sc query",
                           "pipe WG_INSTALL_TUNNEL|", kHandshakes};
    }
    void fastSwitch() {
        QFETCH(QString, switchReply);
        QFETCH(bool, configFolderWritable);
        QFETCH(QStringList, stages);
        QFETCH(QStringList, callsInOrder);
        // The first connection writes WireGuard's file on its way up. That file is there to be
        // removed below, where a folder has to take its path to make the next write fail.
        connectFirst();
        pipe_.replies[protocol::verb::kWgSwitchTunnel] = switchReply;
        if (!configFolderWritable) {
            QVERIFY(QFile::remove(wireguard::configFile()));
            QVERIFY(QDir().mkpath(wireguard::configFile()));
        }

        QCOMPARE(start(kConfigB), StartResult::accepted);

        QCOMPARE(stages_, stages);
        const QStringList calls = tools_.calls();
        QVERIFY2(inOrder(calls, callsInOrder), qPrintable(calls.join('\n')));
        // The switch request is the very first call, so the old tunnel is not touched before the
        // service has been asked.
        QCOMPARE(calls.first(), "pipe WG_SWITCH_TUNNEL|" + wireguard::privateConfigFile());
        QVERIFY(!QFile::exists(wireguard::privateConfigFile()));
        QVERIFY(pipe_.everyFilePrivate);
        // The second server's configuration is what the tunnel runs now.
        const QString second = wireguard::parseConfig(wireguardConfig(kConfigB));
        // The first configuration handed over, through the switch request. In the row with the
        // full reconnect the install request adds a second entry. value() gives an empty string if
        // there is none, so the comparison fails instead of the program stopping.
        QCOMPARE(pipe_.configsSeen.value(0), second);
        // Only the user's own service control writes WireGuard's file itself. The service got a
        // private copy, and the scripted one does not write the file.
        if (configFolderWritable && switchReply != "OK") {
            QFile written(wireguard::configFile());
            QVERIFY(written.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(written.readAll()), second);
        }
        QVERIFY(engine_->monitoring());
    }

    void stopping_data() {
        QTest::addColumn<bool>("scStopWorks");
        QTest::newRow("sc stop") << true;
        QTest::newRow("sc stop leaves it running: the service removes it") << false;
    }
    void stopping() {
        // "stop_fails" is set after the connection is up, so that only the stop meets it. The
        // tunnel then disappears through the scripted uninstall request, which clears "up".
        QFETCH(bool, scStopWorks);
        connectFirst();
        if (!scStopWorks) tools_.set("stop_fails");
        stop();
        QCOMPARE(engine_->stageName(), kDisconnected);
        QCOMPARE(stages_, QStringList{kDisconnected});
        QVERIFY(!engine_->tunnelActive());
        QVERIFY(!engine_->monitoring());
        // The DNS flush may come after stop() has returned, so the log is read only when the
        // engine is idle.
        waitIdle();
        const QStringList calls = tools_.calls();
        if (scStopWorks) {
            QVERIFY2(inOrder(calls, {"sc stop", "ipconfig /flushdns"}),
                     qPrintable(calls.join('\n')));
        } else {
            QVERIFY2(inOrder(calls, {"sc stop",
                                     "pipe WG_UNINSTALL_TUNNEL|" + wireguardExe() + "|TirnVPN"}),
                     qPrintable(calls.join('\n')));
        }
        // Not armed, so nothing to disarm.
        QCOMPARE(countOf(calls, "pipe KILL_SWITCH"), 0);
        QVERIFY(!engine_->isKillSwitchBlocking());
    }

    // A stop pressed while the service installs the tunnel: the start ends
    // without "connected" and without trying the elevated way.
    void stopDuringStart() {
        // The request is logged before its delay begins, so the wait below ends while the service
        // is still at work and the second start and the stop both fall into those 300 ms. The
        // scripted service finishes all the same and brings the tunnel up; the check that it is
        // not active at the end shows that the late tunnel was taken down again.
        pipe_.delays[protocol::verb::kWgInstallTunnel] = 300;
        QCoro::Task<StartResult> starting = engine_->startVpn(wireguardConfig(kConfigA));
        QTRY_VERIFY_WITH_TIMEOUT(countOf(tools_.calls(), "pipe WG_INSTALL_TUNNEL") == 1, kBound);
        QCOMPARE(QCoro::waitFor(engine_->startVpn(wireguardConfig(kConfigB))),
                 StartResult::dropped);
        stop();
        QTRY_VERIFY_WITH_TIMEOUT(starting.isReady(), kBound);
        QCOMPARE(QCoro::waitFor(std::move(starting)), StartResult::cancelled);
        waitIdle();
        QCOMPARE(engine_->stageName(), kDisconnected);
        QVERIFY(!stages_.contains(kConnected));
        QVERIFY(!engine_->tunnelActive());
        const QStringList calls = tools_.calls();
        // A cancelled install must not count as a refused one, or the engine would go on and ask
        // the user for elevation.
        QCOMPARE(countOf(calls, "powershell"), 0);
        // The next start works.
        QCOMPARE(start(kConfigA), StartResult::accepted);
        QCOMPARE(engine_->stageName(), kConnected);
    }

    // --- the server's answer ------------------------------------------------

    // A running tunnel service is not a connection: "connected", the kill
    // switch's arming and the monitors wait for a handshake with the server;
    // without one in time the tunnel goes and the start fails.
    void handshake_data() {
        // The facts steer the scripted wg.exe. With "handshake_after=3" three looks find nothing
        // and the fourth does, so the row lists four looks before the arming. "handshake_denied"
        // makes the answer unreadable, which is not the same as an answer that says there was no
        // handshake.
        QTest::addColumn<bool>("fastSwitch");
        QTest::addColumn<bool>("killSwitch");
        QTest::addColumn<QString>("toolFact");
        QTest::addColumn<QStringList>("stages");
        QTest::addColumn<QStringList>("callsInOrder");
        const QString arm = QStringLiteral("pipe KILL_SWITCH_ON");
        QTest::newRow("the server answers on the fourth look")
            << false << true << "handshake_after=3" << kConnectStages
            << QStringList{"sc start", kHandshakes, kHandshakes, kHandshakes, kHandshakes, arm};
        // Without the rights to read the tunnel the running service is all
        // there is to go by, as before handshakes were looked at.
        QTest::newRow("handshakes not readable: the running tunnel counts")
            << false << true << "handshake_denied" << kConnectStages
            << QStringList{"sc start", kHandshakes, arm};
        QTest::newRow("no answer: denied, the tunnel taken down")
            << false << false << "no_handshake"
            << QStringList{kPrepare, kConnecting, kAuthenticating, kDenied}
            << QStringList{"sc start", kHandshakes, "sc stop", "ipconfig /flushdns"};
        QTest::newRow("no answer, kill switch on but not yet armed: denied")
            << false << true << "no_handshake"
            << QStringList{kPrepare, kConnecting, kAuthenticating, kDenied}
            << QStringList{"sc start", kHandshakes, "sc stop"};
        QTest::newRow("no answer after a fast switch: denied")
            << true << false << "no_handshake" << QStringList{kConnecting, kAuthenticating, kDenied}
            << QStringList{"pipe WG_SWITCH_TUNNEL|", kHandshakes, "sc stop"};
        // What separates this row from the one before is the kill switch armed by the first
        // connection. As it is already blocking, a failed switch ends in holding, not in "denied";
        // a first start whose kill switch was not armed yet ends in "denied".
        QTest::newRow("no answer after a fast switch, kill switch armed: held")
            << true << true << "no_handshake" << QStringList{kConnecting, kAuthenticating, kHolding}
            << QStringList{"pipe WG_SWITCH_TUNNEL|", kHandshakes, "sc stop"};
    }
    void handshake() {
        QFETCH(bool, fastSwitch);
        QFETCH(bool, killSwitch);
        QFETCH(QString, toolFact);
        QFETCH(QStringList, stages);
        QFETCH(QStringList, callsInOrder);
        // Shortened so the rows without an answer fail quickly. It is set before connectFirst(),
        // whose own handshake has to arrive within it as well.
        timings_.handshakeLimit = 300ms;
        engine_->setTimings(timings_);
        if (fastSwitch)
            connectFirst(killSwitch);
        else
            tools_.set("installed");
        // Set only after the first connection of a fast switch is up; earlier, that connection
        // would already go without its handshake.
        tools_.set(toolFact.section('=', 0, 0), toolFact.section('=', 1).toUtf8());
        const bool answers = !toolFact.startsWith("no_handshake");

        const StartResult result = start(fastSwitch ? kConfigB : kConfigA, killSwitch);
        waitIdle();

        QCOMPARE(stages_, stages);
        QCOMPARE(result, answers ? StartResult::accepted : StartResult::failed);
        QCOMPARE(engine_->tunnelActive(), answers);
        QCOMPARE(engine_->monitoring(), answers);
        const QStringList calls = tools_.calls();
        QVERIFY2(inOrder(calls, callsInOrder), qPrintable(calls.join('\n')));
        if (!answers) {
            // Nothing armed for a connection that never was, and no look at
            // the tunnel once it was taken down.
            QCOMPARE(countOf(calls, "pipe KILL_SWITCH_ON"), 0);
            // Shows that the wait for a handshake was really over before the tunnel was stopped,
            // and that no late look followed.
            QVERIFY2(asksEndBefore(calls, "sc stop"), qPrintable(calls.join('\n')));
            QCOMPARE(engine_->isKillSwitchBlocking(), stages.last() == kHolding);
        }
    }

    // A stop while the tunnel waits for the server's answer: the wait ends
    // at its next look, the stop takes the tunnel down, nothing more is
    // asked and neither "connected" nor "denied" is published.
    void stopWhileWaitingForTheHandshake() {
        // The limit cannot run out during the test, so the start can end through the stop alone.
        // Waiting for two looks makes sure the engine is inside its repeated asking, not just at
        // the first question.
        timings_.handshakeLimit = 15s;  // far longer than the test waits
        engine_->setTimings(timings_);
        tools_.set("installed");
        tools_.set("no_handshake");
        QCoro::Task<StartResult> starting = engine_->startVpn(wireguardConfig(kConfigA));
        QTRY_VERIFY_WITH_TIMEOUT(countOf(tools_.calls(), kHandshakes) >= 2, kBound);
        QCOMPARE(engine_->stageName(), kAuthenticating);
        stop();
        QTRY_VERIFY_WITH_TIMEOUT(starting.isReady(), kBound);
        QCOMPARE(QCoro::waitFor(std::move(starting)), StartResult::cancelled);
        waitIdle();
        QCOMPARE(engine_->stageName(), kDisconnected);
        QCOMPARE(stages_, (QStringList{kPrepare, kConnecting, kAuthenticating, kDisconnected}));
        QVERIFY(!engine_->tunnelActive());
        const QStringList calls = tools_.calls();
        QVERIFY2(asksEndBefore(calls, "sc stop"), qPrintable(calls.join('\n')));
    }

    // --- the kill switch ----------------------------------------------------

    void killSwitchWays_data() {
        // The rows walk down the ways in their order: the service, then the scheduled task, then
        // the script with elevation. A way is tried only when the one before it gave nothing, and
        // the last two need scripts that only administrators can change.
        QTest::addColumn<bool>("on");
        QTest::addColumn<bool>("serviceAnswers");
        QTest::addColumn<QString>("scripts");  // "", "admin-only", "others can write"
        QTest::addColumn<QStringList>("toolState");
        QTest::addColumn<bool>("applied");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QStringList>("calls");
        const QString runOn =
            "powershell -NoProfile -NonInteractive -WindowStyle Hidden "
            "-ExecutionPolicy Bypass -Command Start-Process cmd -ArgumentList "
            "'/c','\"";
        QTest::newRow("the service")
            << true << true << "admin-only" << QStringList{} << true
            << "[WG] Kill switch ON via service" << QStringList{"pipe KILL_SWITCH_ON"};
        QTest::newRow("service down: the scheduled task")
            << true << false << "admin-only" << QStringList{"task_exists"} << true
            << "[WG] Kill switch ON via schtask"
            << QStringList{"pipe KILL_SWITCH_ON", "schtasks /Query /TN TirnVPN_KillSwitchOn",
                           "schtasks /Run /TN TirnVPN_KillSwitchOn"};
        QTest::newRow("the task fails: the script with elevation")
            << true << false << "admin-only" << QStringList{"task_exists", "task_run_exit=1"}
            << true << "[WG] Kill switch ON via direct script"
            << QStringList{"pipe KILL_SWITCH_ON", "schtasks /Run", runOn};
        // The query names the ON task even when switching off. No task exists in this row, so the
        // engine goes on to the script.
        QTest::newRow("off: no task, the script")
            << false << false << "admin-only" << QStringList{} << true
            << "[WG] Kill switch OFF via direct script"
            << QStringList{"pipe KILL_SWITCH_OFF", "schtasks /Query /TN TirnVPN_KillSwitchOn",
                           runOn};
        QTest::newRow("the script fails")
            << true << false << "admin-only" << QStringList{"script_exit=1"} << false
            << "[WG] KS script exit=1" << QStringList{runOn};
        QTest::newRow("scripts others can change are never run")
            << true << false << "others can write" << QStringList{"task_exists"} << false
            << "[WG] Kill switch fall-backs not used: " << QStringList{"pipe KILL_SWITCH_ON"};
        QTest::newRow("nothing set up")
            << true << false << "" << QStringList{"task_exists"} << false
            << "[WG] Kill switch: no path available (connect once "
               "to set up)"
            << QStringList{"pipe KILL_SWITCH_ON"};
    }
    void killSwitchWays() {
        QFETCH(bool, on);
        QFETCH(bool, serviceAnswers);
        QFETCH(QString, scripts);
        QFETCH(QStringList, toolState);
        QFETCH(bool, applied);
        QFETCH(QString, logged);
        QFETCH(QStringList, calls);
        pipe_.running = serviceAnswers;
        for (const QString& fact : toolState)
            tools_.set(fact.section('=', 0, 0), fact.section('=', 1).toUtf8());
        // Both modes let the owner read and write. The first lets others only read, the second
        // lets them write, and that bit alone has to rule the script out.
        if (!scripts.isEmpty())
            makeScripts(scripts == "admin-only"
                            ? QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther
                            : QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther);
        test::LogCapture log;
        const bool result =
            QCoro::waitFor(on ? engine_->enableKillSwitch() : engine_->disableKillSwitch());
        QCOMPARE(result, applied);
        QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
        const QStringList made = tools_.calls();
        QVERIFY2(inOrder(made, calls), qPrintable(made.join('\n')));
        // Covers "others can write" and no scripts at all. "task_exists" is set in both rows, yet
        // not even a query for the task goes out: the scripts are checked before the task that
        // would run them.
        if (scripts != "admin-only") QCOMPARE(made.size(), 1);  // the request only
        // The stored flag follows what was done.
        if (applied) QCOMPARE(store_->get(pref::kill_switch_armed), on);
    }

    // The stored flag is only a hint (the service disarms whenever it
    // stops): arming asks the firewall every time; disarming always tries.
    void armingAlwaysAsks() {
        // The second call of each pair finds the stored flag already in the wanted state and still
        // has to send its request, hence two of each.
        QVERIFY(QCoro::waitFor(engine_->enableKillSwitch()));
        QVERIFY(QCoro::waitFor(engine_->enableKillSwitch()));
        QCOMPARE(countOf(tools_.calls(), "pipe KILL_SWITCH_ON"), 2);
        QVERIFY(store_->get(pref::kill_switch_armed));
        QVERIFY(QCoro::waitFor(engine_->disableKillSwitch()));
        QVERIFY(QCoro::waitFor(engine_->disableKillSwitch()));
        QCOMPARE(countOf(tools_.calls(), "pipe KILL_SWITCH_OFF"), 2);
        QVERIFY(!store_->get(pref::kill_switch_armed));
    }

    // Follows one hold through its life: it begins with a stop that keeps it, survives a change of
    // preference and a failed start, and ends when the preference is turned off.
    void holdAndRelease() {
        connectFirst(true);
        QVERIFY(store_->get(pref::kill_switch_armed));
        stop(true);
        QCOMPARE(engine_->stageName(), kHolding);
        // The kill switch was armed during the connection, and that request is no longer in the
        // log. The one found here is new, sent after the tunnel was stopped.
        QVERIFY(inOrder(tools_.calls(), {"sc stop", "pipe KILL_SWITCH_ON"}));
        QVERIFY(engine_->isKillSwitchBlocking());
        QVERIFY(store_->get(pref::kill_switch_blocking));

        // Changing the preference on while nothing runs only remembers it.
        waitIdle();
        QFile::remove(tools_.folder + "/calls");
        QCoro::waitFor(engine_->updateKillSwitch(true));
        QCOMPARE(tools_.calls(), QStringList());
        QVERIFY(engine_->killSwitchPreference());

        // A failed start while the kill switch holds keeps it holding.
        pipe_.replies[protocol::verb::kWgInstallTunnel] = "ERROR|Access denied";
        tools_.clear("installed");
        stages_.clear();
        QCOMPARE(start(kConfigA, true), StartResult::failed);
        QCOMPARE(stages_.last(), kHolding);
        QVERIFY(!stages_.contains(kDisconnected));

        QCoro::waitFor(engine_->updateKillSwitch(false));
        QCOMPARE(engine_->stageName(), kDisconnected);
        QCOMPARE(tools_.calls().last(), "pipe KILL_SWITCH_OFF");
        QVERIFY(!engine_->isKillSwitchBlocking());
    }

    // The tunnel dies under the engine: the monitor ends the connection
    // the way the preference says.
    void tunnelDrops_data() {
        QTest::addColumn<bool>("killSwitch");
        QTest::addColumn<QString>("stage");
        QTest::newRow("kill switch on: held") << true << kHolding;
        QTest::newRow("kill switch off: disconnected") << false << kDisconnected;
    }
    void tunnelDrops() {
        QFETCH(bool, killSwitch);
        QFETCH(QString, stage);
        connectFirst(killSwitch);
        // Two samples show that status reports are running on the live tunnel before it is taken
        // away; clearing "up" then makes the probe report it gone.
        QTRY_VERIFY_WITH_TIMEOUT(samples_.size() >= 2, kBound);
        tools_.clear("up");
        QTRY_COMPARE_WITH_TIMEOUT(engine_->stageName(), stage, kBound);
        QCOMPARE(stages_, QStringList{stage});
        waitIdle();
        const QStringList calls = tools_.calls();
        // connectFirst() emptied the log, so the one request counted here is the arming caused by
        // the drop itself.
        QCOMPARE(countOf(calls, "pipe KILL_SWITCH_ON"), killSwitch ? 1 : 0);
        QCOMPARE(countOf(calls, "sc stop"), 0);  // nothing left to stop
        QCOMPARE(engine_->isKillSwitchBlocking(), killSwitch);
    }

    // --- start-up ---------------------------------------------------------

    void reattachesToRunningTunnel() {
        // init() builds the engine but does not initialise it, so the tunnel and the stored values
        // can be put in place first, as after a restart of the app.
        tools_.set("installed");
        tools_.set("up");
        const qint64 since = QDateTime::currentMSecsSinceEpoch() - 65000;
        store_->set(pref::vpnConnectedStartTime, since);
        store_->set(pref::kill_switch, true);
        test::LogCapture log;
        QCoro::waitFor(engine_->initialize());
        QCOMPARE(stages_, QStringList{kConnected});
        QVERIFY(engine_->killSwitchPreference());
        QVERIFY(log.contains("[WG] Re-attached to running tunnel (connected since "));
        QTRY_VERIFY_WITH_TIMEOUT(samples_.size() >= 3, kBound);
        // 65000 ms is 1 minute 5 seconds. Comparing the texts works because the format has a fixed
        // width; ">=" allows for the time the test itself takes.
        QVERIFY(samples_.last().duration >= QLatin1String("00:01:05"));
        QVERIFY(bytesOf(samples_.last().byteIn) > bytesOf(samples_.first().byteIn));
        QVERIFY(bytesOf(samples_.last().byteOut) > 0);
        // Re-attaching rests on the probe and the stored values alone. The kill switch preference
        // is taken over, but no request to arm it goes out.
        QCOMPARE(tools_.calls(), QStringList());
    }

    void restoresTheHold_data() {
        QTest::addColumn<bool>("preference");
        QTest::addColumn<bool>("armed");
        QTest::addColumn<bool>("blocking");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QStringList>("stages");
        QTest::newRow("a hold is armed for real")
            << true << true << true << "pipe KILL_SWITCH_ON" << QStringList{kHolding};
        QTest::newRow("a stale block without the preference is lifted")
            << false << false << true << "pipe KILL_SWITCH_OFF" << QStringList{};
        QTest::newRow("nothing to restore") << false << false << false << "" << QStringList{};
    }
    // The log is compared as a whole, so a restored hold sends one request and nothing else. In
    // the row with the stale block the stored flags are corrected without publishing a stage.
    void restoresTheHold() {
        QFETCH(bool, preference);
        QFETCH(bool, armed);
        QFETCH(bool, blocking);
        QFETCH(QString, request);
        QFETCH(QStringList, stages);
        store_->set(pref::kill_switch, preference);
        store_->set(pref::kill_switch_armed, armed);
        store_->set(pref::kill_switch_blocking, blocking);
        QCoro::waitFor(engine_->initialize());
        QCOMPARE(stages_, stages);
        QCOMPARE(tools_.calls(), request.isEmpty() ? QStringList() : QStringList{request});
        QCOMPARE(engine_->isKillSwitchBlocking(), preference);
    }

    // --- WireGuard's installation -------------------------------------------

    void installerIsCheckedBeforeItRuns_data() {
        QTest::addColumn<QByteArray>("download");
        QTest::addColumn<QString>("logged");
        QTest::newRow("downloaded, signature refused")
            << QByteArray("OK")
            << "[WG] Installer signature refused: installer signatures can "
               "only be checked on Windows";
        QTest::newRow("download failed") << QByteArray("FAIL") << "[WG] Download failed: FAIL";
    }
    void installerIsCheckedBeforeItRuns() {
        QFETCH(QByteArray, download);
        QFETCH(QString, logged);
        // Without the folder the engine finds no WireGuard and has to install it, which is the way
        // under test.
        QVERIFY(QDir(path("program/wireguard")).removeRecursively());
        tools_.set("download", download);
        // What the download left behind.
        QFile installer(path("temp/wireguard-installer.exe"));
        QVERIFY(installer.open(QIODevice::WriteOnly));
        installer.write("MZ");
        installer.close();
        test::LogCapture log;
        QCOMPARE(start(kConfigA), StartResult::failed);
        QCOMPARE(engine_->stageName(), kDenied);
        // "authenticating" is missing, unlike in the other failed starts: the start ends before
        // there is a tunnel service to wait for.
        QCOMPARE(stages_, (QStringList{kPrepare, kConnecting, kDenied}));
        QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
        QVERIFY(log.contains("[WG] WireGuard install failed"));
        QVERIFY(!QFile::exists(installer.fileName()));
        const QStringList calls = tools_.calls();
        // The download is the only call, so the installer was not run and no tunnel tool was
        // tried. The file that was put in place is gone as well, in both rows.
        QCOMPARE(calls.size(), 1);
        QVERIFY(
            calls[0].contains("Invoke-WebRequest -Uri "
                              "'https://download.wireguard.com/windows-client/"
                              "wireguard-installer.exe' -OutFile '" +
                              installer.fileName() + "'"));
    }

    // --- small parts --------------------------------------------------------

    void windowsExitCodes_data() {
        // A Unix exit status keeps the low 8 bits: 1056 is 4 * 256 + 32, 1060 leaves 36, 1061
        // leaves 37 and 1062 leaves 38. Only these four are mapped back here, and a code such as 1
        // passes unchanged.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("windows");
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("1056 as 32") << 32 << 1056;
        QTest::newRow("1060 as 36") << 36 << 1060;
        QTest::newRow("1061 as 37") << 37 << 1061;
        QTest::newRow("1062 as 38") << 38 << 1062;
        QTest::newRow("other codes unchanged") << 1 << 1;
    }
    void windowsExitCodes() {
        QFETCH(int, exitCode);
        QFETCH(int, windows);
        QCOMPARE(wireguard::windowsExitCode(exitCode), windows);
    }

    // `wg show ... latest-handshakes` as wg prints it (Windows line ends
    // too): the latest of all peers; text that is not that is no answer.
    void latestHandshakes_data() {
        // Zero and none are different answers. Zero, also given for no peers, means that wg could
        // be read and no handshake has happened; none means that the text was not readable as a
        // list of handshakes, and the engine then goes by the running tunnel.
        QTest::addColumn<QString>("output");
        QTest::addColumn<qint64>("latest");  // -1: none
        QTest::newRow("one peer, answered") << "pk1=\t1765750000\n" << qint64(1765750000);
        QTest::newRow("one peer, not yet") << "pk1=\t0\n" << qint64(0);
        QTest::newRow("no peers") << "" << qint64(0);
        QTest::newRow("two peers, CRLF: the latest") << "pk1=\t0\r\npk2=\t1765750001\r\n"
                                                     << qint64(1765750001);
        QTest::newRow("an error text") << "Unable to access interface: Protocol not supported\n"
                                       << qint64(-1);
        QTest::newRow("not a number") << "pk1=\tsoon\n" << qint64(-1);
    }
    void latestHandshakes() {
        QFETCH(QString, output);
        QFETCH(qint64, latest);
        QCOMPARE(wireguard::parseLatestHandshakes(output).value_or(-1), latest);
    }

    void tunnelAddressesAndAllowList() {
        tools_.set("tunnel_ips", "10.2.0.2\r\n169.254.10.1\r\n10.2.0.2\r\nfe80::1\r\n");
        QCOMPARE(QCoro::waitFor(engine_->tunnelLocalIps()), QStringList{"10.2.0.2"});
        test::LogCapture log;
        const std::optional<QString> reply = QCoro::waitFor(
            engine_->allowServerThroughKillSwitch({"203.0.113.1", "198.51.100.7"}, {}));
        QCOMPARE(reply, std::optional<QString>("OK"));
        // Servers come first, joined by commas, then the tunnel's own addresses after the next
        // "|". An empty second list still leaves its separator, so the number of fields stays the
        // same.
        QCOMPARE(tools_.calls().last(), "pipe KILL_SWITCH_SERVER|203.0.113.1,198.51.100.7|");
        QVERIFY(log.contains("[KS] Allow-list: 2 server IPs, 0 tunnel IPs: OK"));
    }
};

// The variant without a window system still creates a QCoreApplication, whose event loop the
// timers, processes and coroutine waits above need.
QTEST_GUILESS_MAIN(WindowsWireguardEngineTest)
#include "windows_wireguard_engine_test.moc"
