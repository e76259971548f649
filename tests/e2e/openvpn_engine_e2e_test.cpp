// WindowsVpnEngine against a real OpenVPN 2.6 server, inside the client
// namespace that openvpn_engine_e2e.sh makes (run it, not this program): the
// service in console mode starts openvpn/vpncore.exe (Debian's openvpn behind
// the shim), and the test drives the engine through connect, traffic, stop,
// a refused password, the direct launch when the service is down, a stop
// pressed in the middle of a start, and quick disconnect/connect clicks.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <vector>

#include <qcoro/qcorotask.h>

#include "../app/log_capture.h"
#include "../app/shim_calls.h"
#include "e2e_support.h"
#include "model/vpn_stage.h"
#include "service/tirn_service_pipe.h"
#include "service/windows_vpn_engine.h"

using namespace tirn;
using namespace tirn::e2e;
using namespace std::chrono_literals;

namespace {

// The credentials of a normal connect. The first test also searches its whole log for kPassword,
// so the value has to be text that no ordinary log line contains.
const QString kUser = QStringLiteral("tirnuser");
const QString kPassword = QStringLiteral("right-password");

// ping exits with 0 once any of the three requests is answered, so a single lost packet does not
// fail a test.
bool pingThroughTunnel() {
    return pings("10.8.0.1", 3);
}

// Reads the kernel's list of interfaces afresh on each call, so it can be polled. It matches by
// name prefix alone: every tun device in the namespace counts, whoever made it.
QStringList tunnelDevices() {
    return QDir("/sys/class/net").entryList({"tun*"}, QDir::Dirs | QDir::NoDotAndDotDot);
}

bool tunnelDeviceExists() {
    return !tunnelDevices().isEmpty();
}

QStringList shimLog() {
    return test::shimCalls(env("WINSHIM_LOG"));
}

// Index of the first line at or after `from` that contains `text`, or -1. Passing an earlier hit
// as `from` makes the search skip matches that came before that event. `from` is used directly as
// an index, so it has to be 0 or more.
qsizetype indexOf(const QStringList& list, const QString& text, qsizetype from = 0) {
    for (qsizetype i = from; i < list.size(); ++i)
        if (list[i].contains(text)) return i;
    return -1;
}

}  // namespace

// One service process is shared by all the tests, while each test gets its own engine from init()
// and loses it in cleanup(). Qt Test runs the slots in the order they are declared, which matters
// here: the last test stops the service that the ones before it rely on.
class OpenVpnEngineE2eTest : public QObject {
    Q_OBJECT
    QProcess service_;
    QString profile_;
    std::unique_ptr<WindowsVpnEngine> engine_;
    // Filled by the connections that record() makes in init(), which hold references to this list
    // and to samples_. Both therefore have to outlive the engine's signals.
    QStringList stages_;
    QList<VpnStatus> samples_;

    // Replaces the whole file of canned tool answers. The answer that reports TirnVPNService as
    // running is written only when asked for; the other three are the same in both cases.
    void writeScenario(bool serviceRunning) {
        QJsonArray rules;
        if (serviceRunning)
            rules << QJsonObject{{"tool", "sc"},
                                 {"match", "query TirnVPNService"},
                                 {"stdout", "        STATE              : 4  RUNNING\r\n"}};
        rules << QJsonObject{{"tool", "powershell"},
                             {"match", "ExpandProperty InterfaceAlias"},
                             {"stdout", "TirnVPN TAP\r\n"}}
              << QJsonObject{{"tool", "powershell"},
                             {"match", "ExpandProperty InterfaceDescription"},
                             {"stdout", "OpenVPN Data Channel Offload\r\n"}}
              << QJsonObject{{"tool", "nslookup"},
                             {"stdout", "Name: example.com\nAddress: 1.2.3.4\n"}};
        QFile file(env("WINSHIM_SCENARIO"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(QJsonObject{{"rules", rules}}).toJson());
    }
    void startService() {
        QVERIFY(e2e::startService(service_, 30000));
        // Written only after the service has answered PING, so the canned state does not claim a
        // running service too early.
        writeScenario(true);
    }
    // Counterpart of startService(): once the process has ended, the scenario is rewritten without
    // the running state, so that tool answers and pipe agree that the service is down.
    void stopService() {
        service_.terminate();
        QVERIFY(service_.waitForFinished(10000));
        writeScenario(false);
    }
    VpnConfig config(const QString& password = kPassword) {
        return VpnConfig{kUser, password, profile_, VpnProtocol::openVpn, "10.199.0.1", {}};
    }
    QString dataFile(const QString& name) { return env("TIRNVPN_DATA_DIR") + '/' + name; }
    // Every operation and clean-up of the engine has ended.
    void waitIdle() {
        // Polling isReady() keeps the event loop turning and puts a bound on the wait. Background
        // tasks are counted separately by the engine, so an ended idle() is followed by a wait for
        // that count to reach 0.
        QCoro::Task<> idle = engine_->idle();
        QTRY_VERIFY_WITH_TIMEOUT(idle.isReady(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(engine_->backgroundTasks(), 0, 20000);
    }
    // Ends a connection and checks what it may leave behind, for both ways of starting the core.
    // The device is polled because it may vanish a little after the engine is idle. A failed check
    // returns from this helper only; the calling test goes on to its next line.
    void stopAndCheckClean() {
        QCoro::waitFor(engine_->stopVpn());
        QCOMPARE(engine_->stageName(), kDisconnected);
        waitIdle();
        QVERIFY(!QFile::exists(dataFile("auth.txt")));
        QVERIFY(!QFile::exists(dataFile("current.ovpn")));
        QTRY_VERIFY_WITH_TIMEOUT(!tunnelDeviceExists(), 10000);
        QVERIFY(!engine_->hasDirectCore());
    }

  private slots:
    void initTestCase() {
        if (env("TIRN_E2E_PROFILE").isEmpty())
            QSKIP("run through openvpn_engine_e2e.sh (root, network namespaces)");
        QFile profile(env("TIRN_E2E_PROFILE"));
        QVERIFY(profile.open(QIODevice::ReadOnly));
        profile_ = QString::fromUtf8(profile.readAll());
        startService();
    }
    void init() {
        engine_ = std::make_unique<WindowsVpnEngine>();
        // Set before any start, so the pace of a test is fixed here and does not follow the
        // engine's defaults.
        OpenVpnEngineTimings t;
        t.management.firstWait = 200ms;
        t.management.retryWait = 300ms;
        t.postConnectFirst = 100ms;
        t.postConnectSecond = 100ms;
        t.hardening.flushGap = 50ms;
        t.earlyExitWatch = 1500ms;
        t.setupTimeout = 40s;
        engine_->setTimings(t);
        record(*engine_, this, stages_, samples_);
        // Drops the tool calls of the service's start and of earlier tests, so positions found in
        // the log belong to the current test alone.
        QFile::remove(env("WINSHIM_LOG"));
    }
    // Also runs after a failed test, so no tunnel is carried into the next one. Tests that ended
    // with stopAndCheckClean() stop a second time here, so stopVpn() has to accept a repeated
    // call. The engine is destroyed only after the wait for its pending work.
    void cleanup() {
        if (engine_) {
            QCoro::waitFor(engine_->stopVpn());
            waitIdle();
        }
        engine_.reset();
    }
    void cleanupTestCase() {
        // The process is already down when the last test has stopped it, or when the run was
        // skipped before it started.
        if (service_.state() != QProcess::NotRunning) {
            service_.terminate();
            service_.waitForFinished(10000);
        }
    }

    void connectThroughServiceCarriesTrafficAndStopsClean() {
        test::LogCapture logs;
        QCoro::waitFor(engine_->startVpn(config()));
        QTRY_COMPARE_WITH_TIMEOUT(engine_->stageName(), kConnected, 30000);
        QVERIFY(logs.contains("[TirnVPN] VPN started via service"));
        // Only the first two stages are fixed. Between them and the final connected,
        // authenticating may or may not appear, but the loop below rejects any other stage, such
        // as denied or disconnected.
        QCOMPARE(stages_.mid(0, 2), (QStringList{kPrepare, kConnecting}));
        QCOMPARE(stages_.last(), kConnected);
        for (const QString& s : stages_)
            QVERIFY(s == kPrepare || s == kConnecting || s == kAuthenticating || s == kConnected);

        // The credentials file is private while the core may read it.
        QFile auth(dataFile("auth.txt"));
        QVERIFY(auth.exists());
        // Masks out read and write for the owner and requires nothing to remain. Mode 0600 leaves
        // no bits and passes; 0640 leaves the group's read bit and fails.
        QCOMPARE(auth.permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());

        QTRY_VERIFY_WITH_TIMEOUT(samples_.size() >= 1, 5000);
        const double before = bytesOf(samples_.last().byteIn);
        QVERIFY(pingThroughTunnel());
        const qsizetype seen = samples_.size();
        // Waits for two samples beyond those present after the pings, since the first new one may
        // have been read before the last reply was counted.
        QTRY_VERIFY_WITH_TIMEOUT(samples_.size() >= seen + 2, 5000);
        QVERIFY2(bytesOf(samples_.last().byteIn) > before,
                 qPrintable(samples_.last().byteIn + " after " + QString::number(before)));
        QVERIFY(bytesOf(samples_.last().byteOut) > 0);
        QVERIFY(samples_.last().duration.startsWith("00:00:"));

        // The post-connect hardening and diagnostic ran once.
        QTRY_VERIFY_WITH_TIMEOUT(logs.contains("[DIAG] ============ END DIAGNOSTIC ============"),
                                 15000);
        QCOMPARE(logs.count("[TirnVPN] DNS hardening complete"), 1);

        stopAndCheckClean();
        // Asks the service itself, so the check does not rest on the engine's own view of the
        // core.
        QCOMPARE(QCoro::waitFor(sendTirnServiceCommand("STATUS", 5s)), QString("STOPPED"));
        QTRY_VERIFY_WITH_TIMEOUT(logs.contains("[TirnVPN] DNS restore complete"), 10000);
        // The inner search begins at STOP, so a lift of the block logged before the stop does not
        // satisfy this wait.
        QTRY_VERIFY_WITH_TIMEOUT(
            logs.contains("Pipe response: [OK]") && logs.lines().last().size() > 0 &&
                indexOf(logs.lines(), "Sending pipe command: UNBLOCK_IPV6_OUT",
                        indexOf(logs.lines(), "Sending pipe command: STOP")) >= 0,
            10000);

        // The order of service commands, as the application sent them.
        const QStringList lines = logs.lines();
        const qsizetype block = indexOf(lines, "Sending pipe command: BLOCK_IPV6_OUT");
        const qsizetype start = indexOf(lines, "Sending pipe command: START|");
        const qsizetype up = indexOf(lines, "[TirnVPN] Stage → connected");
        const qsizetype flush = indexOf(lines, "Sending pipe command: FLUSH_DNS", up);
        const qsizetype stop = indexOf(lines, "Sending pipe command: STOP");
        const qsizetype unblock = indexOf(lines, "Sending pipe command: UNBLOCK_IPV6_OUT", stop);
        // Only the first index is compared with 0. A missing line gives -1 and breaks the chain by
        // itself: with block at 3 and start at -1, block < start is false.
        QVERIFY(block >= 0 && block < start && start < up && up < flush && flush < stop &&
                stop < unblock);

        // The same story in the tool calls (the service's and the app's).
        const QStringList calls = shimLog();
        const qsizetype rule = indexOf(calls, "add rule name=TirnVPN_BlockIPv6");
        const qsizetype core = indexOf(calls, "vpncore --config");
        const qsizetype metric4 =
            indexOf(calls, "netsh interface ip set interface TirnVPN TAP metric=1");
        const qsizetype metric6 =
            indexOf(calls, "netsh interface ipv6 set interface TirnVPN TAP metric=1");
        // Searched from the metric call onward, so an earlier flush is passed over. The kill and
        // the lifted rule below are anchored in the same way, to find those of the stop.
        const qsizetype flushed = indexOf(calls, "ipconfig /flushdns", metric6);
        const qsizetype route = indexOf(calls, "route print 0.0.0.0");
        const qsizetype kill = indexOf(calls, "taskkill /F /IM vpncore.exe", route);
        const qsizetype lifted = indexOf(calls, "delete rule name=TirnVPN_BlockIPv6", kill);
        QVERIFY2(rule >= 0 && rule < core && core < metric4 && metric4 < metric6 &&
                     metric6 < flushed && flushed < route && route < kill && kill < lifted,
                 qPrintable(calls.join('\n')));

        // Nothing logged the password.
        for (const QString& line : logs.lines())
            QVERIFY2(!line.contains(kPassword), qPrintable(line));
    }

    void wrongPasswordIsDenied() {
        test::LogCapture logs;
        QCoro::waitFor(engine_->startVpn(config("wrong-password")));
        QTRY_COMPARE_WITH_TIMEOUT(engine_->stageName(), kDenied, 30000);
        // stages_ holds every stage published, so this also catches a brief connected that polling
        // the current stage would miss.
        QVERIFY(!stages_.contains(kConnected));
        // The refused core ends by itself; the attempt stays "denied".
        QTRY_COMPARE_WITH_TIMEOUT(QCoro::waitFor(sendTirnServiceCommand("STATUS", 5s)),
                                  QString("STOPPED"), 20000);
        QVERIFY(!tunnelDeviceExists());
        QCOMPARE(engine_->stageName(), kDenied);
        for (const QString& line : logs.lines())
            QVERIFY2(!line.contains("wrong-password"), qPrintable(line));
        stopAndCheckClean();
    }

    void stopDuringStartLeavesNoTunnel() {
        // Stop at several points of the start: at once, once it prepares,
        // while IPv6 is blocked, while the service starts the core, while
        // the management interface is reached.
        for (const char* after :
             {"", "Stage → prepare", "Sending pipe command: BLOCK_IPV6_OUT",
              "Sending pipe command: START|", "[TirnVPN] VPN started via service"}) {
            // A new capture and an emptied stage list for each round, so the waits and checks
            // below cannot match lines from the round before.
            test::LogCapture logs;
            stages_.clear();
            // The task is kept and not awaited: the start has to be still under way when stopVpn()
            // is called. Its result is collected after the stop.
            QCoro::Task<StartResult> start = engine_->startVpn(config());
            if (*after) QTRY_VERIFY2_WITH_TIMEOUT(logs.contains(after), after, 30000);
            QCoro::waitFor(engine_->stopVpn());
            QCOMPARE(QCoro::waitFor(start), StartResult::cancelled);
            QCOMPARE(engine_->stageName(), kDisconnected);
            // Once the engine is idle and the service holds no core, nothing
            // is left that could still bring a tunnel up.
            waitIdle();
            QCOMPARE(QCoro::waitFor(sendTirnServiceCommand("STATUS", 5s)), QString("STOPPED"));
            QTRY_VERIFY2_WITH_TIMEOUT(!tunnelDeviceExists(), after, 10000);
            QCOMPARE(engine_->stageName(), kDisconnected);
            QVERIFY(!stages_.contains(kConnected));
            // STOP always comes after any START of the cancelled request.
            const qsizetype startAt = indexOf(logs.lines(), "Sending pipe command: START|");
            const qsizetype stopAt = indexOf(logs.lines(), "Sending pipe command: STOP");
            // STOP must have been sent, but START need not have been. With no START, startAt is -1
            // and passes against any stopAt found; START at 9 with the first STOP at 6 fails.
            QVERIFY(stopAt >= 0 && startAt < stopAt);
            QVERIFY(!QFile::exists(dataFile("auth.txt")));
        }
    }

    // Disconnect, connect, disconnect, connect clicked within 300 ms of a
    // connected tunnel: the last click wins, with one tunnel.
    void quickClicksEndConnectedWithOneTunnel() {
        test::LogCapture logs;
        QCOMPARE(QCoro::waitFor(engine_->startVpn(config())), StartResult::accepted);
        QTRY_COMPARE_WITH_TIMEOUT(engine_->stageName(), kConnected, 30000);
        stages_.clear();
        // The tasks are kept so that each click's result can be read once everything has settled.
        std::vector<QCoro::Task<StartResult>> starts;
        std::vector<QCoro::Task<>> stops;
        int clicks = 0;
        // The clicks are events at set times, as a user makes them:
        // (milliseconds, connect or disconnect).
        const std::pair<int, bool> plan[] = {{0, false}, {100, true}, {200, false}, {300, true}};
        for (const auto& [at, up] : plan) {
            // `up` is copied because the click runs after its loop pass has ended. The counter and
            // the vectors are used by reference, so the test waits for all four clicks before
            // going on.
            QTimer::singleShot(at, this, [&, up = up] {
                ++clicks;
                if (up)
                    starts.push_back(engine_->startVpn(config()));
                else
                    stops.push_back(engine_->stopVpn());
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(clicks, 4, 10000);
        // The stage alone does not show that the older requests have finished, so the engine is
        // awaited until idle and the stage is compared again further down.
        QTRY_COMPARE_WITH_TIMEOUT(engine_->stageName(), kConnected, 60000);
        waitIdle();
        QVERIFY2(starts.front().isReady() && starts.back().isReady(), "starts ended");
        QCOMPARE(QCoro::waitFor(starts.back()), StartResult::accepted);
        // starts holds the clicks at 100 ms and 300 ms. The stop at 200 ms cancels the first, and
        // nothing follows the second, so only that one is accepted.
        QCOMPARE(QCoro::waitFor(starts.front()), StartResult::cancelled);
        QCOMPARE(tunnelDevices().size(), qsizetype(1));
        QCOMPARE(engine_->stageName(), kConnected);
        QVERIFY(pingThroughTunnel());
        // The last start's stages never fell back once it began.
        const qsizetype prepare = stages_.lastIndexOf(kPrepare);
        QVERIFY(prepare >= 0);
        QVERIFY2(!stages_.mid(prepare).contains(kDisconnected), qPrintable(stages_.join(',')));
        // The IPv6 block of the last start came after the last lift.
        const QStringList lines = logs.lines();
        // The loop keeps overwriting both indexes, so they end at the last match, and the block
        // sent by the first connect does not count. The "command: " prefix keeps the BLOCK search
        // from matching UNBLOCK lines.
        qsizetype lastUnblock = -1, lastBlock = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].contains("Sending pipe command: UNBLOCK_IPV6_OUT")) lastUnblock = i;
            if (lines[i].contains("Sending pipe command: BLOCK_IPV6_OUT")) lastBlock = i;
        }
        QVERIFY(lastUnblock >= 0 && lastBlock > lastUnblock);
        stopAndCheckClean();
    }

    // Last: it leaves the service stopped.
    void serviceDownLaunchesDirectly() {
        stopService();
        test::LogCapture logs;
        QCoro::waitFor(engine_->startVpn(config()));
        QTRY_COMPARE_WITH_TIMEOUT(engine_->stageName(), kConnected, 30000);
        QVERIFY(logs.contains("[TirnVPN] Starting VPN directly (app has admin privileges)..."));
        // Shows that the engine holds the core process itself here; stopAndCheckClean() later
        // requires that it has let go of it.
        QVERIFY(engine_->hasDirectCore());
        QVERIFY(logs.contains("[TirnVPN out] "));
        QVERIFY(pingThroughTunnel());
        stopAndCheckClean();
        QVERIFY(logs.contains("[TirnVPN] Process exited: "));
    }
};

QTEST_GUILESS_MAIN(OpenVpnEngineE2eTest)
#include "openvpn_engine_e2e_test.moc"
