// WindowsVpnEngine's own lifecycle rules with a scripted core launched
// directly (the service reported not running): a core that dies at once, the
// setup time-out by stage, and a second start while one is under way. The
// engine against a real OpenVPN server is tests/e2e/openvpn_engine_e2e.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "log_capture.h"
#include "model/vpn_stage.h"
#include "service/windows_vpn_engine.h"

using namespace tirn;
using namespace std::chrono_literals;

class WindowsVpnEngineTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QStringList sent_;
    std::unique_ptr<WindowsVpnEngine> engine_;

    VpnConfig config() {
        return VpnConfig{"tirnuser",
                         "secret-password",
                         "client\nremote 10.199.0.1 1194",
                         VpnProtocol::openVpn,
                         {},
                         {}};
    }
    QString stage() const { return engine_->stage().value_or(QString()); }
    QString dataFile(const char* name) const { return dir_.filePath("data/") + name; }

  private slots:
    void initTestCase() {
        QVERIFY(QDir().mkpath(dir_.filePath("program/openvpn")));
        QVERIFY(QFile::link(TIRN_FIXTURES "/openvpn/scripted_core.sh",
                            dir_.filePath("program/openvpn/vpncore.exe")));
        qputenv("TIRNVPN_PROGRAM_DIR", dir_.filePath("program").toUtf8());
        qputenv("TIRNVPN_DATA_DIR", dir_.filePath("data").toUtf8());
        qputenv("LOCALAPPDATA", dir_.filePath("local").toUtf8());
        qunsetenv("WINSHIM_SCENARIO");  // every tool answers nothing: no service
    }
    void init() {
        sent_.clear();
        engine_ = std::make_unique<WindowsVpnEngine>(
            [this](QString command) -> QCoro::Task<std::optional<QString>> {
                sent_ << command;
                co_return QStringLiteral("OK");
            });
        OpenVpnEngineTimings t;
        t.management.firstWait = 10ms;
        t.management.attempts = 1;
        t.management.connectLimit = 200ms;
        t.earlyExitWatch = 1500ms;
        t.setupTimeout = 2s;
        t.directStopWait = 500ms;
        t.strayCoreWait = 10ms;
        t.hardening.flushGap = 10ms;
        engine_->setTimings(t);
    }
    void cleanup() {
        QCoro::waitFor(engine_->stopVpn());
        QTRY_COMPARE_WITH_TIMEOUT(engine_->backgroundTasks(), 0, 30000);
        engine_.reset();
    }

    void coreThatExitsAtOnceIsDenied() {
        qputenv("SCRIPTED_CORE", "exit");
        test::LogCapture logs;
        QCoro::waitFor(engine_->startVpn(config()));
        QCOMPARE(stage(), stage::denied);
        QVERIFY(logs.contains("[TirnVPN] Direct launch exited early with code: 1"));
        QVERIFY(!logs.contains("Management connect attempt"));
        QVERIFY(!logs.contains("Connected to management interface"));
        QVERIFY(!engine_->hasDirectCore());
        QVERIFY(!QFile::exists(dataFile("auth.txt")));
        QVERIFY(!QFile::exists(dataFile("current.ovpn")));
    }

    // The time-out ends a start still on its way; a tunnel that is up (or
    // recovering on its own) is left alone.
    void setupTimeout_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("authenticating: stopped")
            << QByteArray("authenticating") << QString(stage::authenticating)
            << QString(stage::disconnected);
        QTest::newRow("connected: kept")
            << QByteArray("connected") << QString(stage::connected) << QString(stage::connected);
        QTest::newRow("reconnect: kept")
            << QByteArray("reconnect") << QString(stage::reconnect) << QString(stage::reconnect);
    }
    void setupTimeout() {
        QFETCH(QByteArray, script);
        QFETCH(QString, before);
        QFETCH(QString, after);
        qputenv("SCRIPTED_CORE", script);
        test::LogCapture logs;
        QCoro::waitFor(engine_->startVpn(config()));
        QCOMPARE(stage(), before);
        QVERIFY(engine_->hasDirectCore());
        QTest::qWait(3000);  // past the 2 s limit
        QCOMPARE(stage(), after);
        QCOMPARE(logs.contains("[TirnVPN] Connection timeout"), after == stage::disconnected);
        QCOMPARE(engine_->hasDirectCore(), after != stage::disconnected);
        // The password was never logged on the way.
        for (const QString& line : logs.lines())
            QVERIFY2(!line.contains("secret-password"), qPrintable(line));
    }

    void secondStartWhileStartingIsDropped() {
        qputenv("SCRIPTED_CORE", "authenticating");
        test::LogCapture logs;
        auto first = engine_->startVpn(config());
        QCoro::waitFor(engine_->startVpn(config()));  // returns at once
        QCOMPARE(logs.count("[TirnVPN] Stage → prepare"), 1);
        QCoro::waitFor(std::move(first));
        QCOMPARE(stage(), stage::authenticating);
        QCOMPARE(logs.count("Starting VPN directly"), 1);
        QCOMPARE(sent_.count("BLOCK_IPV6_OUT"), 1);
    }
};

QTEST_GUILESS_MAIN(WindowsVpnEngineTest)
#include "windows_vpn_engine_test.moc"
