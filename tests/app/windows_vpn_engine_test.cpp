// WindowsVpnEngine's operations, driven in quick sequences against a
// scripted service: the transport answers each command after its scripted
// delay (the command's effect lands when its reply is given), START opens a
// management interface that reports the tunnel up, and the Windows tools are
// the recording shims. A directly launched core is the scripted core
// (tests/fixtures/openvpn/scripted_core.sh). The engine against a real
// OpenVPN server is tests/e2e/openvpn_engine_e2e.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <vector>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "log_capture.h"
#include "model/vpn_stage.h"
#include "service/windows_vpn_engine.h"

using namespace tirn;
using namespace std::chrono_literals;

namespace {

constexpr int kBound = 20000;  // ms: every wait below ends long before this

// The service behind the engine's transport. Every call is logged when it
// is sent ("sent VERB") and when its reply comes ("done VERB"); the test
// adds its own operations ("op start", "op stop") and the engine's stages
// ("stage connected") to the same log, so one log tells the whole order.
class ScriptedService : public QObject {
    Q_OBJECT
  public:
    QStringList log;
    // Milliseconds for the successive calls of a verb; the last one repeats.
    QHash<QString, QList<int>> delays;
    bool ipv6Blocked = false;
    bool coreRunning = false;

    ScriptedService() {
        connect(&mgmt_, &QTcpServer::newConnection, this, &ScriptedService::onManagementClient);
    }
    ~ScriptedService() override { stopCore(); }

    QCoro::Task<std::optional<QString>> send(QString command) {
        const QString verb = command.section('|', 0, 0);
        log << "sent " + verb;
        ++inFlight_[verb];
        const QList<int> scripted = delays.value(verb);
        const int call = calls_[verb]++;
        const int ms = scripted.isEmpty() ? 0 : scripted.value(call, scripted.last());
        co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
        --inFlight_[verb];
        log << "done " + verb;
        co_return apply(verb, command);
    }
    int inFlight(const QString& verb) const { return inFlight_.value(verb); }

  private:
    QString apply(const QString& verb, const QString& command) {
        if (verb == "START") {
            startCore(quint16(command.section('|', 3, 3).toUInt()));
            return "OK|4242";
        }
        if (verb == "STOP") stopCore();
        if (verb == "STATUS") return coreRunning ? "RUNNING|4242" : "STOPPED";
        if (verb == "BLOCK_IPV6_OUT") ipv6Blocked = true;
        if (verb == "UNBLOCK_IPV6_OUT") ipv6Blocked = false;
        return "OK";
    }
    void startCore(quint16 port) {
        stopCore();
        coreRunning = mgmt_.listen(QHostAddress::LocalHost, port);
        if (!coreRunning) log << "core cannot listen on " + QString::number(port);
    }
    void stopCore() {
        coreRunning = false;
        mgmt_.close();
        for (const QPointer<QTcpSocket>& client : clients_)
            if (client) client->abort();
        clients_.clear();
    }
    // The core's management interface: it reports the tunnel up at once and
    // exits on "signal SIGTERM".
    void onManagementClient() {
        while (QTcpSocket* socket = mgmt_.nextPendingConnection()) {
            clients_ << socket;
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            const QByteArray now = QByteArray::number(QDateTime::currentSecsSinceEpoch());
            socket->write(">INFO:OpenVPN Management Interface Version 5\r\n>STATE:" + now +
                          ",CONNECTING,,,,,,\r\n>STATE:" + now +
                          ",CONNECTED,SUCCESS,10.8.0.2,10.199.0.1,1194,,\r\n");
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                if (!socket->readAll().contains("signal SIGTERM")) return;
                const QByteArray at = QByteArray::number(QDateTime::currentSecsSinceEpoch());
                socket->write(">STATE:" + at + ",EXITING,SIGTERM,,,,,\r\n");
                socket->disconnectFromHost();
            });
        }
    }

    QHash<QString, int> calls_;
    QHash<QString, int> inFlight_;
    QTcpServer mgmt_;
    QList<QPointer<QTcpSocket>> clients_;
};

const std::pair<const char*, StartPhase> kPhaseNames[] = {
    {"queued", StartPhase::queued},
    {"verifyCore", StartPhase::verifyCore},
    {"checkDriver", StartPhase::checkDriver},
    {"guardIpv6", StartPhase::guardIpv6},
    {"startViaService", StartPhase::startViaService},
    {"connectManagement", StartPhase::connectManagement},
    {"launchDirect", StartPhase::launchDirect},
};

std::optional<StartPhase> phaseNamed(const QString& name) {
    for (const auto& [text, phase] : kPhaseNames)
        if (name == QLatin1String(text)) return phase;
    return std::nullopt;
}

qsizetype lastIndexOf(const QStringList& log, const QString& entry) {
    for (qsizetype i = log.size() - 1; i >= 0; --i)
        if (log[i] == entry) return i;
    return -1;
}

}  // namespace

class WindowsVpnEngineTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    std::unique_ptr<ScriptedService> service_;
    std::unique_ptr<WindowsVpnEngine> engine_;
    std::vector<QCoro::Task<StartResult>> starts_;
    std::vector<QCoro::Task<>> stops_;

    VpnConfig config() {
        return VpnConfig{"tirnuser",
                         "secret-password",
                         "client\nremote 10.199.0.1 1194",
                         VpnProtocol::openVpn,
                         {},
                         {}};
    }
    QString stage() const { return engine_->stageName(); }
    QString dataFile(const char* name) const { return dir_.filePath("data/") + name; }
    bool filesLeft() const {
        return QFile::exists(dataFile("auth.txt")) || QFile::exists(dataFile("current.ovpn"));
    }

    // The shims' answers: the service runs (or not), an OpenVPN adapter
    // exists, no stray core; `slowTool` takes a second to answer.
    void writeScenario(bool serviceRunning, const QString& slowTool = {}) {
        auto rule = [&slowTool](const char* tool, const char* match, const char* out) {
            QJsonObject r{{"tool", tool}, {"match", match}, {"stdout", out}};
            if (slowTool == QLatin1String(tool)) r["sleep"] = 1;
            return r;
        };
        QJsonArray rules;
        if (serviceRunning)
            rules << rule("sc", "query", "        STATE              : 4  RUNNING\r\n");
        rules << rule("powershell", "ExpandProperty InterfaceDescription",
                      "OpenVPN Data Channel Offload\r\n")
              << QJsonObject{{"tool", "taskkill"}, {"exit", 128}};
        QFile file(dir_.filePath("scenario.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(QJsonObject{{"rules", rules}}).toJson());
    }

    OpenVpnEngineTimings shortTimings() {
        OpenVpnEngineTimings t;
        t.management.firstWait = 50ms;
        t.management.retryWait = 50ms;
        t.management.attempts = 3;
        t.management.connectLimit = 1s;
        t.earlyExitWatch = 300ms;
        t.setupTimeout = 60s;
        t.sigtermWait = 20ms;
        t.directStopWait = 2s;
        t.strayCoreWait = 10ms;
        t.postConnectFirst = 60s;  // cancelled by the stop: never runs here
        t.hardening.flushGap = 10ms;
        return t;
    }

    void newEngine(const OpenVpnEngineTimings& timings) {
        service_ = std::make_unique<ScriptedService>();
        ScriptedService* service = service_.get();
        engine_ = std::make_unique<WindowsVpnEngine>(
            [service](QString command) { return service->send(command); });
        engine_->setTimings(timings);
        connect(engine_.get(), &VpnEngine::stageChanged, service,
                [service](VpnStage s) { service->log << "stage " + stage::name(s); });
        starts_.clear();
        stops_.clear();
    }

    // No operation queued or running; with `background`, no post-connect
    // hardening either (a connected tunnel keeps its own until the stop).
    void waitIdle(bool background = true) {
        QCoro::Task<> idle = engine_->idle();
        QTRY_VERIFY_WITH_TIMEOUT(idle.isReady(), kBound);
        if (background) QTRY_COMPARE_WITH_TIMEOUT(engine_->backgroundTasks(), 0, kBound);
    }

    void startOp() {
        service_->log << "op start";
        starts_.push_back(engine_->startVpn(config()));
    }
    void stopOp() {
        service_->log << "op stop";
        stops_.push_back(engine_->stopVpn());
    }

    // The scripted core the engine launched ends by itself, once its start
    // has handed over to it.
    void killLaunchedCore() {
        QTRY_VERIFY_WITH_TIMEOUT(!engine_->startPhase(), kBound);
        const QString pidFile = dir_.filePath("core.pid");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), kBound);
        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(file.readAll().trimmed().toInt());
        QVERIFY(pid > 0);
        QVERIFY(engine_->hasDirectCore());
        QCOMPARE(::kill(pid, SIGTERM), 0);
        QFile::remove(pidFile);
        QTRY_VERIFY_WITH_TIMEOUT(!engine_->hasDirectCore(), kBound);
    }

    // start, stop, connected (wait), phase:P, inflight:VERB, exit.
    void run(const QString& script) {
        for (const QString& step : script.split(' ', Qt::SkipEmptyParts)) {
            const QString arg = step.section(':', 1);
            if (step == "start") {
                startOp();
            } else if (step == "stop") {
                stopOp();
            } else if (step == "connected") {
                QTRY_COMPARE_WITH_TIMEOUT(stage(), stage::name(VpnStage::connected), kBound);
            } else if (step.startsWith("phase:")) {
                QVERIFY2(phaseNamed(arg), qPrintable(step));
                QTRY_VERIFY_WITH_TIMEOUT(engine_->startPhase() == phaseNamed(arg), kBound);
            } else if (step.startsWith("inflight:")) {
                QTRY_VERIFY_WITH_TIMEOUT(service_->inFlight(arg) > 0, kBound);
            } else if (step == "exit") {
                killLaunchedCore();
            } else {
                QFAIL(qPrintable("unknown step " + step));
            }
            if (QTest::currentTestFailed()) return;
        }
    }

    // What must hold for every sequence: commands that only a start sends
    // go out only while the last operation asked for is a start (never
    // after a stop that cancelled it), and BLOCK_IPV6_OUT is never sent
    // while an UNBLOCK_IPV6_OUT is still on its way.
    void checkCommandOrder() {
        const QStringList& log = service_->log;
        bool startWanted = false;
        int unblocksInFlight = 0;
        for (qsizetype i = 0; i < log.size(); ++i) {
            const QString& e = log[i];
            const QString where = QString::number(i) + " in\n" + log.join('\n');
            if (e == "op start") startWanted = true;
            if (e == "op stop") startWanted = false;
            if (e == "sent START" || e == "sent BLOCK_IPV6_OUT" || e == "sent INSTALL_DRIVER")
                QVERIFY2(startWanted, qPrintable(e + " after a stop, at " + where));
            if (e == "sent BLOCK_IPV6_OUT")
                QVERIFY2(unblocksInFlight == 0, qPrintable("BLOCK during UNBLOCK at " + where));
            if (e == "sent UNBLOCK_IPV6_OUT") ++unblocksInFlight;
            if (e == "done UNBLOCK_IPV6_OUT") --unblocksInFlight;
        }
    }

    // Up: one start's stages from "prepare" on never fall back, the files
    // are there, the core runs, IPv6 is blocked.
    void checkUp(bool viaService) {
        QTRY_COMPARE_WITH_TIMEOUT(stage(), stage::name(VpnStage::connected), kBound);
        waitIdle(false);
        const QStringList& log = service_->log;
        const qsizetype prepare = lastIndexOf(log, "stage prepare");
        QVERIFY(prepare > lastIndexOf(log, "op stop"));
        for (const QString& e : log.mid(prepare))
            QVERIFY2(e != "stage disconnected" && e != "stage denied", qPrintable(log.join('\n')));
        QVERIFY(QFile::exists(dataFile("auth.txt")) && QFile::exists(dataFile("current.ovpn")));
        QVERIFY(viaService ? service_->coreRunning : engine_->hasDirectCore());
        QVERIFY(service_->ipv6Blocked);
        QVERIFY(starts_.back().isReady());
        QCOMPARE(QCoro::waitFor(starts_.back()), StartResult::accepted);
    }

    // Down: after the last stop the engine published nothing but
    // "disconnected", and once idle no file, core or IPv6 block is left.
    void checkDown() {
        waitIdle();
        QCOMPARE(stage(), stage::name(VpnStage::disconnected));
        const QStringList& log = service_->log;
        for (const QString& e : log.mid(lastIndexOf(log, "op stop")))
            QVERIFY2(!e.startsWith("stage ") || e == "stage disconnected",
                     qPrintable(log.join('\n')));
        QVERIFY(!filesLeft());
        QVERIFY(!service_->coreRunning);
        QVERIFY(!engine_->hasDirectCore());
        QVERIFY(!service_->ipv6Blocked);
    }

  private slots:
    void initTestCase() {
        QVERIFY(QDir().mkpath(dir_.filePath("program/openvpn")));
        QVERIFY(QFile::link(TIRN_FIXTURES "/openvpn/scripted_core.sh",
                            dir_.filePath("program/openvpn/vpncore.exe")));
        qputenv("TIRNVPN_PROGRAM_DIR", dir_.filePath("program").toUtf8());
        qputenv("TIRNVPN_DATA_DIR", dir_.filePath("data").toUtf8());
        qputenv("LOCALAPPDATA", dir_.filePath("local").toUtf8());
        qputenv("WINSHIM_SCENARIO", dir_.filePath("scenario.json").toUtf8());
        qputenv("SCRIPTED_CORE_PIDFILE", dir_.filePath("core.pid").toUtf8());
    }
    void init() {
        qunsetenv("SCRIPTED_CORE");
        qunsetenv("SCRIPTED_CORE_VERSION_DELAY");
        writeScenario(false);
        OpenVpnEngineTimings t = shortTimings();
        t.management.attempts = 1;
        t.management.connectLimit = 200ms;
        t.earlyExitWatch = 1500ms;
        t.setupTimeout = 2s;
        newEngine(t);
    }
    void cleanup() {
        if (!engine_) return;
        QCoro::Task<> stopped = engine_->stopVpn();
        QTRY_VERIFY_WITH_TIMEOUT(stopped.isReady(), kBound);
        waitIdle();
        engine_.reset();
        service_.reset();
    }

    // Sequences of operations as a user's quick clicks make them, and a stop
    // in every phase of a start. Each row ends in its stage with the files,
    // the core and the IPv6 block that stage means, and a start after it
    // connects.
    void operationSequences_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("viaService");
        QTest::addColumn<QString>("delays");  // "VERB=ms,ms;VERB=ms"
        QTest::addColumn<QString>("slow");    // the part that takes a second
        QTest::addColumn<QString>("finalStage");
        const QString up = stage::name(VpnStage::connected);
        const QString down = stage::name(VpnStage::disconnected);

        // Disconnect, connect, disconnect: the start waits for the first
        // stop, and the second stop cancels it.
        QTest::newRow("stop, start, stop") << "start connected stop start stop" << true << ""
                                           << "" << down;
        // The last click wins: the first start is cancelled, the second runs.
        QTest::newRow("start, stop, start") << "start stop start" << true << ""
                                            << "" << up;
        // The second clean-up lifts the IPv6 block last; the start blocks
        // it again only after that.
        QTest::newRow("two stops, then a start")
            << "start connected stop stop start" << true << "UNBLOCK_IPV6_OUT=50,800"
            << "" << up;
        // The clean-up after a launched core ended is queued before the
        // start: it cannot delete the new files or publish "disconnected"
        // in the middle of the new connection.
        QTest::newRow("core exits, then a start at once")
            << "start connected exit start" << false << "UNBLOCK_IPV6_OUT=600"
            << "" << up;
        QTest::newRow("start during a clean-up")
            << "start connected stop inflight:UNBLOCK_IPV6_OUT start" << true
            << "UNBLOCK_IPV6_OUT=600"
            << "" << up;

        QTest::newRow("stop while the start waits for a clean-up")
            << "start connected stop start phase:queued stop" << true << "UNBLOCK_IPV6_OUT=600"
            << "" << down;
        QTest::newRow("stop while the core is checked")
            << "start phase:verifyCore stop" << true << ""
            << "vpncore" << down;
        QTest::newRow("stop while the adapter is checked")
            << "start phase:checkDriver stop" << true << ""
            << "powershell" << down;
        QTest::newRow("stop while BLOCK_IPV6_OUT is on its way")
            << "start inflight:BLOCK_IPV6_OUT stop" << true << "BLOCK_IPV6_OUT=600"
            << "" << down;
        QTest::newRow("stop while the service is asked whether it runs")
            << "start phase:startViaService stop" << true << ""
            << "sc" << down;
        QTest::newRow("stop while START is on its way")
            << "start inflight:START stop" << true << "START=600"
            << "" << down;
        QTest::newRow("stop while the management interface is reached")
            << "start phase:connectManagement stop" << true << ""
            << "management" << down;
        QTest::newRow("stop while a launched core is watched")
            << "start phase:launchDirect stop" << false << ""
            << "launch" << down;
    }
    void operationSequences() {
        QFETCH(QString, script);
        QFETCH(bool, viaService);
        QFETCH(QString, delays);
        QFETCH(QString, slow);
        QFETCH(QString, finalStage);
        test::LogCapture logs;
        writeScenario(viaService, slow);
        OpenVpnEngineTimings t = shortTimings();
        if (slow == "management") t.management.firstWait = 1500ms;
        if (slow == "launch") t.earlyExitWatch = 1500ms;
        newEngine(t);
        for (const QString& entry : delays.split(';', Qt::SkipEmptyParts)) {
            QList<int> ms;
            for (const QString& value : entry.section('=', 1).split(','))
                ms << value.toInt();
            service_->delays[entry.section('=', 0, 0)] = ms;
        }
        if (slow == "vpncore") qputenv("SCRIPTED_CORE_VERSION_DELAY", "1");
        // A launched core reports the tunnel up, except where the row stops
        // it while it is watched (it must not come up on its own then).
        if (slow != "launch") qputenv("SCRIPTED_CORE", "connected");

        run(script);
        if (QTest::currentTestFailed()) return;
        if (finalStage == stage::name(VpnStage::connected))
            checkUp(viaService);
        else
            checkDown();
        if (QTest::currentTestFailed()) return;
        for (QCoro::Task<StartResult>& start : starts_) {
            QVERIFY(start.isReady());
            const StartResult result = QCoro::waitFor(start);
            QVERIFY2(result == StartResult::accepted || result == StartResult::cancelled,
                     qPrintable(QString::number(int(result))));
        }
        checkCommandOrder();
        if (QTest::currentTestFailed()) return;

        // Every later start works.
        qputenv("SCRIPTED_CORE", "connected");
        service_->delays.clear();
        run("start");
        checkUp(viaService);
        if (QTest::currentTestFailed()) return;
        run("stop");
        checkDown();
        checkCommandOrder();
        for (const QString& line : logs.lines())
            QVERIFY2(!line.contains("secret-password"), qPrintable(line));
    }

    void coreThatExitsAtOnceIsDenied() {
        qputenv("SCRIPTED_CORE", "exit");
        test::LogCapture logs;
        QCOMPARE(QCoro::waitFor(engine_->startVpn(config())), StartResult::failed);
        QCOMPARE(stage(), stage::name(VpnStage::denied));
        QVERIFY(logs.contains("[TirnVPN] Direct launch exited early with code: 1"));
        QVERIFY(!logs.contains("Management connect attempt"));
        QVERIFY(!logs.contains("Connected to management interface"));
        QVERIFY(!engine_->hasDirectCore());
        QVERIFY(!filesLeft());
    }

    // The credentials file is written first; when the configuration cannot
    // be written after it, it does not stay behind.
    void failedConfigWriteLeavesNoCredentials() {
        QVERIFY(QDir().mkpath(dataFile("current.ovpn")));  // a folder: the file cannot be written
        test::LogCapture logs;
        QCOMPARE(QCoro::waitFor(engine_->startVpn(config())), StartResult::failed);
        QVERIFY(QDir().rmdir(dataFile("current.ovpn")));
        QCOMPARE(stage(), stage::name(VpnStage::denied));
        QVERIFY(logs.contains("[TirnVPN] startVpn error: cannot write "));
        QVERIFY(!QFile::exists(dataFile("auth.txt")));
        QVERIFY(!logs.contains("Starting VPN"));
    }

    // The time-out ends a start still on its way; a tunnel that is up (or
    // recovering on its own) is left alone.
    void setupTimeout_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        const QString authenticating = stage::name(VpnStage::authenticating);
        const QString connected = stage::name(VpnStage::connected);
        const QString reconnect = stage::name(VpnStage::reconnect);
        QTest::newRow("authenticating: stopped") << QByteArray("authenticating") << authenticating
                                                 << stage::name(VpnStage::disconnected);
        QTest::newRow("connected: kept") << QByteArray("connected") << connected << connected;
        QTest::newRow("reconnect: kept") << QByteArray("reconnect") << reconnect << reconnect;
    }
    void setupTimeout() {
        QFETCH(QByteArray, script);
        QFETCH(QString, before);
        QFETCH(QString, after);
        qputenv("SCRIPTED_CORE", script);
        test::LogCapture logs;
        QCOMPARE(QCoro::waitFor(engine_->startVpn(config())), StartResult::accepted);
        QTRY_COMPARE_WITH_TIMEOUT(stage(), before, kBound);
        QVERIFY(engine_->hasDirectCore());
        QVERIFY(engine_->setupTimeoutArmed());
        QTRY_VERIFY_WITH_TIMEOUT(!engine_->setupTimeoutArmed(), kBound);  // it fired
        waitIdle();
        QCOMPARE(stage(), after);
        QCOMPARE(logs.contains("[TirnVPN] Connection timeout"), after != before);
        QCOMPARE(engine_->hasDirectCore(), after == before);
        // The password was never logged on the way.
        for (const QString& line : logs.lines())
            QVERIFY2(!line.contains("secret-password"), qPrintable(line));
    }

    void secondStartWhileStartingIsDropped() {
        qputenv("SCRIPTED_CORE", "authenticating");
        test::LogCapture logs;
        QCoro::Task<StartResult> first = engine_->startVpn(config());
        QCOMPARE(QCoro::waitFor(engine_->startVpn(config())), StartResult::dropped);
        QCOMPARE(QCoro::waitFor(first), StartResult::accepted);
        QCOMPARE(stage(), stage::name(VpnStage::authenticating));
        QCOMPARE(logs.count("[TirnVPN] Stage → prepare"), 1);
        QCOMPARE(logs.count("Starting VPN directly"), 1);
        QVERIFY(logs.contains("[TirnVPN] Start request dropped"));
        QCOMPARE(service_->log.count("sent BLOCK_IPV6_OUT"), 1);
    }
};

QTEST_GUILESS_MAIN(WindowsVpnEngineTest)
#include "windows_vpn_engine_test.moc"
