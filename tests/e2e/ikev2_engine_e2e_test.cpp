// WindowsIkev2Engine against a real strongSwan IKEv2 server, inside the
// client namespace that ikev2_engine_e2e.sh makes (run it, not this
// program): the service runs in console mode with the tool shims, and
// VpnHelper.exe is the strongSwan stand-in (its own charon, kept running
// between dials, the tunnel interface ipsec0). The test connects, checks the pinned CA went into
// the stand-in's machine roots, pings through the tunnel, watches the traffic samples grow, stops,
// fails with a wrong password, leaves a connection up across an application and service restart,
// and samples every process's command line during the connect.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "../app/log_capture.h"
#include "e2e_support.h"
#include "model/vpn_stage.h"
#include "service/tirn_service_pipe.h"
#include "service/windows_ikev2_engine.h"

using namespace tirn;
using namespace tirn::e2e;
using namespace std::chrono_literals;

namespace {

constexpr int kBound = 60000;  // ms

// The tunnel is up while ipsec0 carries the virtual IPv4 address. The device
// itself stays between connections, as long as the stand-in's charon runs.
bool tunnelInterface() {
    const QNetworkInterface tunnel = QNetworkInterface::interfaceFromName("ipsec0");
    if (!tunnel.isValid()) return false;
    const QList<QNetworkAddressEntry> entries = tunnel.addressEntries();
    return std::any_of(entries.begin(), entries.end(), [](const QNetworkAddressEntry& entry) {
        return entry.ip().protocol() == QAbstractSocket::IPv4Protocol;
    });
}

// Every process's command line, read again and again on the event loop
// while the engine works: how often, how often the helper's dial was among
// them, and how often a needle (the password, as text or hex) was.
class CommandLineSampler : public QObject {
  public:
    explicit CommandLineSampler(QList<QByteArray> needles) : needles_(std::move(needles)) {
        connect(&timer_, &QTimer::timeout, this, [this] { sample(); });
        timer_.start(2);
    }
    int samples = 0, duringDial = 0, hits = 0;

  private:
    void sample() {
        bool dialling = false;
        const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& pid : pids) {
            if (!pid.front().isDigit()) continue;
            const int fd =
                ::open(QFile::encodeName("/proc/" + pid + "/cmdline").constData(), O_RDONLY);
            if (fd < 0) continue;
            QByteArray line(1 << 16, '\0');
            const ssize_t n = ::read(fd, line.data(), line.size());
            ::close(fd);
            if (n <= 0) continue;
            line.truncate(n);
            for (const QByteArray& needle : needles_)
                hits += line.contains(needle) ? 1 : 0;
            dialling |= line.contains(QByteArray("VpnHelper.exe\0connect\0", 22));
        }
        ++samples;
        duringDial += dialling ? 1 : 0;
    }
    QList<QByteArray> needles_;
    QTimer timer_;
};

}  // namespace

class Ikev2EngineE2eTest : public QObject {
    Q_OBJECT
    QProcess service_;
    std::unique_ptr<WindowsIkev2Engine> engine_;
    std::unique_ptr<test::LogCapture> logs_;
    QStringList stages_;
    QList<VpnStatus> samples_;
    QString password_;

    VpnConfig server(const QString& password) const {
        return VpnConfig{env("TIRN_E2E_USER"),
                         password,
                         QString(),
                         VpnProtocol::ikev2,
                         env("TIRN_E2E_SERVER"),
                         QString::fromLatin1(readBytes(work("server/pki/ikev2_ca.pem")))};
    }
    void startService() { QVERIFY(e2e::startService(service_, kBound)); }
    void stopService() {
        service_.terminate();
        QVERIFY(service_.waitForFinished(20000));
    }
    void newEngine() {
        // The engine's IPv6 block goes through the OpenVPN engine, as in the
        // application.
        engine_ = std::make_unique<WindowsIkev2Engine>();
        Ikev2EngineTimings t;
        t.statusInterval = 300ms;
        t.trafficInterval = 300ms;
        t.monitorInterval = 500ms;
        engine_->setTimings(t);
        record(*engine_, this, stages_, samples_);
    }
    void waitIdle() {
        QCoro::Task<> idle = engine_->idle();
        QTRY_VERIFY_WITH_TIMEOUT(idle.isReady(), kBound);
    }
    QStringList serviceLog() const {
        return QString::fromUtf8(readBytes(work("data/service.log"))).split('\n');
    }
    // The IPv6 block's last word in the service's log.
    QString lastIpv6Line() const {
        QString last;
        for (const QString& line : serviceLog())
            if (line.contains("IPv6 outbound")) last = line;
        return last;
    }
    QStringList machineRoots() const {
        return QDir(work("state/machine_roots")).entryList({"*.pem"}, QDir::Files);
    }

  private slots:
    void initTestCase() {
        if (env("TIRN_E2E_WORK").isEmpty())
            QSKIP("run through ikev2_engine_e2e.sh (root, network namespaces)");
        password_ = QString::fromUtf8(readBytes(work("secret")));
        QVERIFY(!password_.isEmpty());
        logs_ = std::make_unique<test::LogCapture>();
        startService();
    }
    void init() { newEngine(); }
    void cleanup() {
        if (engine_) {
            QCoro::waitFor(engine_->stopVpn());
            waitIdle();
        }
        engine_.reset();
    }
    void cleanupTestCase() {
        if (service_.state() != QProcess::NotRunning) stopService();
        // The application's log beside the others, for the script's check
        // that no password is in any of them.
        QFile file(work("app.log"));
        if (logs_ && file.open(QIODevice::WriteOnly))
            file.write(logs_->lines().join('\n').toUtf8());
    }

    void connectsCarriesTrafficAndStops() {
        QVERIFY(machineRoots().isEmpty());
        CommandLineSampler sampler(
            {password_.toUtf8(), password_.toUtf8().toHex(), QByteArray("pä55")});
        QCOMPARE(QCoro::waitFor(engine_->startVpn(server(password_))), StartResult::accepted);
        const int samples = sampler.samples, duringDial = sampler.duringDial;
        QVERIFY2(duringDial >= 3, qPrintable(QString("%1 of %2").arg(duringDial).arg(samples)));
        QCOMPARE(sampler.hits, 0);

        QCOMPARE(stages_, (QStringList{kPrepare, kConnecting, kAuthenticating, kConnected}));
        // The backend's CA, pinned, is what the stand-in trusts.
        QCOMPARE(machineRoots().size(), 1);
        QVERIFY(logs_->contains("[IKEv2] Root CA: INSTALLED"));
        QVERIFY(lastIpv6Line().contains("IPv6 outbound blocked"));
        QVERIFY(tunnelInterface());

        QTRY_VERIFY_WITH_TIMEOUT(!samples_.isEmpty(), kBound);
        const double before = bytesOf(samples_.last().byteIn);
        QVERIFY(pings(kOutside));
        run("/usr/bin/ping", {"-c", "5", "-i", "0.2", "-s", "1000", "-W", "1", kOutside});
        QTRY_VERIFY_WITH_TIMEOUT(bytesOf(samples_.last().byteIn) >= before + 5000, kBound);
        QVERIFY(bytesOf(samples_.last().byteOut) >= 5000);
        QTRY_VERIFY_WITH_TIMEOUT(logs_->contains("[IKEv2] Post-connect hardening complete"),
                                 kBound);

        QCoro::waitFor(engine_->stopVpn());
        QCOMPARE(engine_->stageName(), kDisconnected);
        waitIdle();
        QVERIFY(!tunnelInterface());
        QVERIFY(!pings(kOutside));
        // Lifted last: after the helper hung up, nothing blocked it again.
        QVERIFY2(lastIpv6Line().contains("IPv6 outbound unblocked"), qPrintable(lastIpv6Line()));
        QVERIFY(logs_->contains("[IKEv2] VpnHelper disconnect: DISCONNECTED"));
    }

    void wrongPasswordIsDenied() {
        QCOMPARE(QCoro::waitFor(engine_->startVpn(server("wrong-password"))), StartResult::failed);
        QCOMPARE(stages_.last(), kDenied);
        QVERIFY(logs_->contains("[IKEv2] VpnHelper dial error: 691"));
        QVERIFY(!tunnelInterface());
        QVERIFY2(lastIpv6Line().contains("IPv6 outbound unblocked"), qPrintable(lastIpv6Line()));
        // The CA, already in the roots, is not installed twice.
        QCOMPARE(machineRoots().size(), 1);
    }

    // Closing the window leaves the connection up: a service restart keeps
    // its IPv6 block, and the next run of the application follows it again.
    void connectionOutlivesTheApplication() {
        QCOMPARE(QCoro::waitFor(engine_->startVpn(server(password_))), StartResult::accepted);
        waitIdle();
        engine_.reset();  // the application ends without a stop
        QVERIFY(tunnelInterface());

        // The service ends without its stop sequence (killed, or replaced by
        // an update) and starts again.
        service_.kill();
        QVERIFY(service_.waitForFinished(20000));
        QVERIFY(lastIpv6Line().contains("IPv6 outbound blocked"));
        startService();
        QCOMPARE(serviceLog().filter("IPv6 block kept: the IKEv2 connection is up").size(), 1);

        newEngine();
        QCoro::waitFor(engine_->initialize());
        QCOMPARE(engine_->stageName(), kConnected);
        QVERIFY(logs_->contains("[IKEv2] Re-attached to the running connection"));
        QVERIFY(pings(kOutside));
        QCoro::waitFor(engine_->stopVpn());
        QCOMPARE(engine_->stageName(), kDisconnected);
        QVERIFY(!tunnelInterface());
    }
};

QTEST_GUILESS_MAIN(Ikev2EngineE2eTest)
#include "ikev2_engine_e2e_test.moc"
