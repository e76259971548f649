// The Linux single-copy guard: a second copy hands over to the first, a
// socket left by a crashed copy is taken over, and only the one word wakes
// the first copy. Then the real program, started twice.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "single_instance_guard.h"

using tirn::host::SingleInstanceGuard;
using Role = SingleInstanceGuard::Role;

namespace {

// A socket file with nobody listening, as a crashed copy leaves it.
bool leaveStaleSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toLocal8Bit();
    if (fd < 0 || bytes.size() >= static_cast<int>(sizeof address.sun_path)) return false;
    memcpy(address.sun_path, bytes.constData(), bytes.size());
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

}  // namespace

class SingleInstanceGuardTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    void aSecondCopyHandsOver() {
        SingleInstanceGuard first(dir_.filePath("a.instance"));
        QSignalSpy activated(&first, &SingleInstanceGuard::activationRequested);
        QCOMPARE(first.claim(), Role::First);
        SingleInstanceGuard second(dir_.filePath("a.instance"));
        QCOMPARE(second.claim(), Role::Second);
        QTRY_COMPARE(activated.count(), 1);
        SingleInstanceGuard third(dir_.filePath("a.instance"));
        QCOMPARE(third.claim(), Role::Second);
        QTRY_COMPARE(activated.count(), 2);
    }

    void aCrashedCopysSocketIsTakenOver() {
        const QString path = dir_.filePath("b.instance");
        QVERIFY(leaveStaleSocket(path));
        SingleInstanceGuard guard(path);
        QCOMPARE(guard.claim(), Role::First);
        SingleInstanceGuard second(path);
        QCOMPARE(second.claim(), Role::Second);
    }

    void onlyTheOneWordActivates_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("activates");
        QTest::newRow("the word") << QByteArray("activate\n") << true;
        QTest::newRow("in two pieces") << QByteArray("acti|vate\n") << true;
        QTest::newRow("another word") << QByteArray("shutdown\n") << false;
        QTest::newRow("no end of line") << QByteArray("activate") << false;
        QTest::newRow("longer") << QByteArray("activateactivate\n") << false;
        QTest::newRow("nothing") << QByteArray() << false;
    }
    void onlyTheOneWordActivates() {
        QFETCH(QByteArray, sent);
        QFETCH(bool, activates);
        const QString path = dir_.filePath(QString("c%1.instance").arg(QTest::currentDataTag()));
        SingleInstanceGuard first(path);
        QSignalSpy activated(&first, &SingleInstanceGuard::activationRequested);
        QCOMPARE(first.claim(), Role::First);
        QLocalSocket peer;
        QSignalSpy gone(&peer, &QLocalSocket::disconnected);
        peer.connectToServer(path);
        QVERIFY(peer.waitForConnected(2000));
        for (const QByteArray& piece : sent.split('|')) {
            peer.write(piece);
            peer.flush();
            QTest::qWait(0);
        }
        // The first copy hangs up on every caller, at the latest after 2 s.
        QTRY_VERIFY_WITH_TIMEOUT(gone.count() == 1, 5000);
        QCOMPARE(activated.count(), activates ? 1 : 0);
    }

    void unusablePlaceRunsUnguarded() {
        SingleInstanceGuard guard(dir_.filePath("no/such/folder/d.instance"));
        QCOMPARE(guard.claim(), Role::Unguarded);
        SingleInstanceGuard none{QString()};
        QCOMPARE(none.claim(), Role::Unguarded);
    }

    // The program itself: the second start ends with 0 and the first copy
    // comes forward; the guard lives in the user's runtime folder.
    void theProgramStartedTwice() {
        QTemporaryDir runtime;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("TIRNVPN_DOCUMENTS_DIR", runtime.filePath("documents"));
        env.insert("TIRNVPN_KEY_FILE", runtime.filePath("key"));
        // Nothing leaves the machine: the views' flags would go to the
        // compiled-in backend otherwise.
        env.insert("TIRNVPN_API_BASE", "https://127.0.0.1:9/");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_QUICK_BACKEND", "software");
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(TIRN_HOST_EXE);
        QVERIFY(first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(runtime.filePath("TirnVPN.instance")), 30000);

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(TIRN_HOST_EXE);
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QByteArray firstLog;
        QTRY_VERIFY_WITH_TIMEOUT(
            (firstLog += first.readAllStandardError()).contains("Brought forward by a second copy"),
            10000);
        QCOMPARE(first.state(), QProcess::Running);
        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceGuardTest)
#include "single_instance_guard_test.moc"
