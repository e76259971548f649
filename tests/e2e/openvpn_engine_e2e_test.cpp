// WindowsVpnEngine against a real OpenVPN 2.6 server, inside the client
// namespace that openvpn_engine_e2e.sh makes (run it, not this program): the
// service in console mode starts openvpn/vpncore.exe (Debian's openvpn behind
// the shim), and the test drives the engine through connect, traffic, stop,
// a refused password, the direct launch when the service is down, and a stop
// pressed in the middle of a start.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "../app/log_capture.h"
#include "../app/shim_calls.h"
#include "model/vpn_stage.h"
#include "service/tirn_service_pipe.h"
#include "service/windows_vpn_engine.h"

using namespace tirn;
using namespace std::chrono_literals;

namespace {

QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

const QString kUser = QStringLiteral("tirnuser");
const QString kPassword = QStringLiteral("right-password");

// "1.5KB" back to bytes, roughly: enough to see counts grow.
double bytesOf(const QString& text) {
    for (auto [unit, factor] : {std::pair{"GB", 1073741824.0}, std::pair{"MB", 1048576.0},
                                std::pair{"KB", 1024.0}, std::pair{"B", 1.0}})
        if (text.endsWith(QLatin1String(unit)))
            return text.chopped(int(qstrlen(unit))).toDouble() * factor;
    return -1;
}

bool pingThroughTunnel() {
    QProcess ping;
    ping.start("/usr/bin/ping", {"-c", "3", "-i", "0.2", "-W", "1", "10.8.0.1"});
    return ping.waitForFinished(10000) && ping.exitCode() == 0;
}

bool tunnelDeviceExists() {
    return QDir("/sys/class/net").entryList(QDir::Dirs | QDir::NoDotAndDotDot).contains("tun0");
}

QStringList shimLog() {
    return test::shimCalls(env("WINSHIM_LOG"));
}

qsizetype indexOf(const QStringList& list, const QString& text, qsizetype from = 0) {
    for (qsizetype i = from; i < list.size(); ++i)
        if (list[i].contains(text)) return i;
    return -1;
}

}  // namespace

class OpenVpnEngineE2eTest : public QObject {
    Q_OBJECT
    QProcess service_;
    QString profile_;
    std::unique_ptr<WindowsVpnEngine> engine_;
    QStringList stages_;
    QList<VpnStatus> samples_;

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
        service_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service_.setStandardOutputFile(QProcess::nullDevice());
        service_.start(env("TIRN_E2E_SERVICE"), {"--console"});
        QVERIFY(service_.waitForStarted());
        for (int i = 0; i < 100; ++i) {
            if (QCoro::waitFor(sendTirnServiceCommand("PING", 1s)) == QString("PONG")) break;
            QTest::qWait(100);
        }
        QCOMPARE(QCoro::waitFor(sendTirnServiceCommand("PING", 1s)), QString("PONG"));
        writeScenario(true);
    }
    void stopService() {
        service_.terminate();
        QVERIFY(service_.waitForFinished(10000));
        writeScenario(false);
    }
    VpnConfig config(const QString& password = kPassword) {
        return VpnConfig{kUser, password, profile_, VpnProtocol::openVpn, "10.199.0.1", {}};
    }
    QString dataFile(const QString& name) { return env("TIRNVPN_DATA_DIR") + '/' + name; }
    void stopAndCheckClean() {
        QCoro::waitFor(engine_->stopVpn());
        QCOMPARE(engine_->stage().value_or(""), stage::disconnected);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(dataFile("auth.txt")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(dataFile("current.ovpn")), 10000);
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
        OpenVpnEngineTimings t;
        t.management.firstWait = 200ms;
        t.management.retryWait = 300ms;
        t.postConnectFirst = 100ms;
        t.postConnectSecond = 100ms;
        t.hardening.flushGap = 50ms;
        t.earlyExitWatch = 1500ms;
        t.setupTimeout = 40s;
        engine_->setTimings(t);
        stages_.clear();
        samples_.clear();
        connect(engine_.get(), &VpnEngine::stageChanged, this,
                [this](const QString& s) { stages_ << s; });
        connect(engine_.get(), &VpnEngine::statusChanged, this,
                [this](const VpnStatus& s) { samples_ << s; });
        QFile::remove(env("WINSHIM_LOG"));
    }
    void cleanup() {
        if (engine_) QCoro::waitFor(engine_->stopVpn());
        if (engine_) QTRY_COMPARE_WITH_TIMEOUT(engine_->backgroundTasks(), 0, 20000);
        engine_.reset();
    }
    void cleanupTestCase() {
        if (service_.state() != QProcess::NotRunning) {
            service_.terminate();
            service_.waitForFinished(10000);
        }
    }

    void connectThroughServiceCarriesTrafficAndStopsClean() {
        test::LogCapture logs;
        QCoro::waitFor(engine_->startVpn(config()));
        QTRY_COMPARE_WITH_TIMEOUT(engine_->stage().value_or(""), stage::connected, 30000);
        QVERIFY(logs.contains("[TirnVPN] VPN started via service"));
        QCOMPARE(stages_.mid(0, 2), (QStringList{stage::prepare, stage::connecting}));
        QCOMPARE(stages_.last(), stage::connected);
        for (const QString& s : stages_)
            QVERIFY(s == stage::prepare || s == stage::connecting || s == stage::authenticating ||
                    s == stage::connected);

        // The credentials file is private while the core may read it.
        QFile auth(dataFile("auth.txt"));
        QVERIFY(auth.exists());
        QCOMPARE(auth.permissions() &
                     ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                 QFile::Permissions());

        QTRY_VERIFY_WITH_TIMEOUT(samples_.size() >= 1, 5000);
        const double before = bytesOf(samples_.last().byteIn);
        QVERIFY(pingThroughTunnel());
        const qsizetype seen = samples_.size();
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
        QCOMPARE(QCoro::waitFor(sendTirnServiceCommand("STATUS", 5s)), QString("STOPPED"));
        QTRY_VERIFY_WITH_TIMEOUT(logs.contains("[TirnVPN] DNS restore complete"), 10000);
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
        QTRY_COMPARE_WITH_TIMEOUT(engine_->stage().value_or(""), stage::denied, 30000);
        QVERIFY(!stages_.contains(stage::connected));
        QTest::qWait(1000);
        QVERIFY(!tunnelDeviceExists());
        QCOMPARE(engine_->stage().value_or(""), stage::denied);
        for (const QString& line : logs.lines())
            QVERIFY2(!line.contains("wrong-password"), qPrintable(line));
        stopAndCheckClean();
    }

    void stopDuringStartLeavesNoTunnel() {
        // Stop at several points of the start: before the core, while the
        // service starts it, while management connects.
        for (int delayMs : {0, 150, 600, 1200}) {
            test::LogCapture logs;
            stages_.clear();
            auto start = engine_->startVpn(config());
            if (delayMs > 0) QTest::qWait(delayMs);
            QCoro::waitFor(engine_->stopVpn());
            QCoro::waitFor(std::move(start));
            QCOMPARE(engine_->stage().value_or(""), stage::disconnected);
            QTest::qWait(3000);  // anything that would still come up would by now
            QVERIFY2(!tunnelDeviceExists(), qPrintable(QString::number(delayMs)));
            QCOMPARE(engine_->stage().value_or(""), stage::disconnected);
            QVERIFY(!stages_.contains(stage::connected));
            QCOMPARE(QCoro::waitFor(sendTirnServiceCommand("STATUS", 5s)), QString("STOPPED"));
            // STOP always comes after any START of the cancelled request.
            const qsizetype startAt = indexOf(logs.lines(), "Sending pipe command: START|");
            const qsizetype stopAt = indexOf(logs.lines(), "Sending pipe command: STOP");
            QVERIFY(stopAt >= 0 && startAt < stopAt);
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(dataFile("auth.txt")), 10000);
        }
    }

    // Last: it leaves the service stopped.
    void serviceDownLaunchesDirectly() {
        stopService();
        test::LogCapture logs;
        QCoro::waitFor(engine_->startVpn(config()));
        QTRY_COMPARE_WITH_TIMEOUT(engine_->stage().value_or(""), stage::connected, 30000);
        QVERIFY(logs.contains("[TirnVPN] Starting VPN directly (app has admin privileges)..."));
        QVERIFY(engine_->hasDirectCore());
        QVERIFY(logs.contains("[TirnVPN out] "));
        QVERIFY(pingThroughTunnel());
        stopAndCheckClean();
        QVERIFY(logs.contains("[TirnVPN] Process exited: "));
    }
};

QTEST_GUILESS_MAIN(OpenVpnEngineE2eTest)
#include "openvpn_engine_e2e_test.moc"
