/*
 * Runs the preference store against real files in temporary folders: what absent keys read as,
 * what signing out and erasing remove, and what a second store finds when it opens the same
 * folder, which stands for a restart. Values are sealed with a key, so initTestCase sets the key
 * file's path before the tests open a store. The program is also its own helper: started with
 * --write-forever and a folder, it writes without end until the torn-file test kills it.
 */
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "controller/pref.h"

using namespace tirn;

namespace {

// A file that can't be opened reads as empty. Callers that look for the absence of a text must
// check for that first, or they would pass on nothing.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class PrefTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        // Each run seals with a key of its own, in a folder of its own.
        QVERIFY(keys_.isValid());
        // Set in the environment of this process, so the child started by the torn-file test
        // inherits the same path although it never runs this function.
        qputenv("TIRNVPN_KEY_FILE", keys_.filePath("key").toUtf8());
    }

    // Covers both kinds of key: those without a default read as nullopt, the others give their
    // default, such as 10 for the interval, before anything was stored.
    void freshStoreReadsEveryKeyAsAbsent() {
        QTemporaryDir dir;
        PreferenceStore store(dir.path());
        QCOMPARE(store.get(pref::bearer_token), std::nullopt);
        QCOMPARE(store.get(pref::is_pin_set), false);
        QCOMPARE(store.get(pref::vpn_protocol), std::nullopt);
        QCOMPARE(store.get(pref::rotating_vpn_interval), qint64(10));
        QCOMPARE(store.get(pref::save_last_server), true);
        QCOMPARE(store.get(pref::notification), true);
        QCOMPARE(store.get(pref::multi_hop_servers), QJsonArray());
    }

    void signOutKeepsConnectionSettings() {
        QTemporaryDir dir;
        PreferenceStore store(dir.path());
        store.set(pref::bearer_token, "tok");
        store.set(pref::is_pin_set, true);
        store.set(pref::pin_hash_local, "abc");
        store.write("user_email", "a@b.cd");
        store.set(pref::kill_switch, true);
        store.set(pref::vpn_protocol, "wireguard");
        store.set(pref::selected_server, R"({"id":1})");
        store.signOut();
        // Code that wants to know whether someone is signed in can't rely on the key being absent;
        // after a sign-out it is there with an empty text. The erase below does remove it.
        QCOMPARE(store.get(pref::bearer_token), QString(""));  // empty, not absent
        QVERIFY(!store.contains("is_pin_set"));
        QVERIFY(!store.contains("pin_hash_local"));
        QVERIFY(!store.contains("user_email"));
        QCOMPARE(store.get(pref::kill_switch), true);
        QCOMPARE(store.get(pref::vpn_protocol), QString("wireguard"));
        QCOMPARE(store.get(pref::selected_server), QString(R"({"id":1})"));

        store.erase();
        QCOMPARE(store.get(pref::kill_switch), false);
        QCOMPARE(store.get(pref::selected_server), std::nullopt);
        QCOMPARE(store.get(pref::bearer_token), std::nullopt);
    }

    void valuesSurviveARestartAndSecretsAreSealed() {
        QTemporaryDir dir;
        const QString server = R"({"vpn_credentials_password":"vpn-secret-pw"})";
        {
            // The inner block destroys this store before the next one opens the folder, so the
            // values compared later have to come from the file.
            PreferenceStore store(dir.path());
            store.set(pref::bearer_token, "token-text-123");
            store.set(pref::selected_server, server);
            store.set(pref::cached_user, R"({"email":"cached@example.net"})");
            store.set(pref::multi_hop_servers, QJsonArray{1, "b"});
            store.set(pref::rotating_vpn_interval, 30);
        }
        PreferenceStore reopened(dir.path());
        QCOMPARE(reopened.get(pref::bearer_token), QString("token-text-123"));
        QCOMPARE(reopened.get(pref::selected_server), server);
        QCOMPARE(reopened.get(pref::multi_hop_servers), (QJsonArray{1, "b"}));
        QCOMPARE(reopened.get(pref::rotating_vpn_interval), qint64(30));

        QByteArray onDisk = fileBytes(reopened.filePath());
        // Without this check an unreadable file would pass the three searches below. They cover a
        // plain token and two secrets that sit inside longer JSON texts.
        QVERIFY(!onDisk.isEmpty());
        QVERIFY(!onDisk.contains("token-text-123"));
        QVERIFY(!onDisk.contains("vpn-secret-pw"));
        QVERIFY(!onDisk.contains("cached@example.net"));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(reopened.filePath()).constData(), &st), 0);
        // The mask drops the file type bits and keeps the permissions: read and write for the
        // owner, nothing for others.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    // Inserting characters after each "dp1:" mark spoils the sealed values and leaves the JSON
    // valid. The loss stays with those values: the token reads as absent, while the unsealed kill
    // switch survives.
    void sealedValuesFromAnotherKeyAreDropped() {
        QTemporaryDir dir;
        {
            PreferenceStore store(dir.path());
            store.set(pref::bearer_token, "tok");
            store.set(pref::kill_switch, true);
        }
        QByteArray text = fileBytes(QDir(dir.path()).filePath("preferences.json"));
        text.replace("dp1:", "dp1:AAAA");  // tampered or sealed for someone else
        QFile f(QDir(dir.path()).filePath("preferences.json"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
        f.close();
        PreferenceStore reopened(dir.path());
        QCOMPARE(reopened.get(pref::bearer_token), std::nullopt);
        QCOMPARE(reopened.get(pref::kill_switch), true);
    }

    void aKilledWriterNeverLeavesATornFile() {
        // A child writes as fast as it can and is killed mid-stream; the file
        // must always be one complete earlier version.
        QTemporaryDir dir;
        for (int round = 0; round < 5; ++round) {
            QProcess writer;
            writer.start(QCoreApplication::applicationFilePath(), {"--write-forever", dir.path()});
            QVERIFY(writer.waitForReadyRead(10000));  // it has written at least once
            // The waits are 50, 87, 124, 161 and 198 ms, so the kill lands at a different point of
            // the writing in each round.
            QTest::qWait(50 + 37 * round);
            writer.kill();
            // The child must be gone before the folder is opened, or it could still replace the
            // file during the checks.
            writer.waitForFinished();
            PreferenceStore store(dir.path());
            auto counter = store.read("counter");
            QVERIFY2(counter.isDouble(), fileBytes(store.filePath()).left(200).constData());
            QCOMPARE(store.read("padding").toString().size(), 50000);
        }
    }

    // A lock file left behind by an earlier run must not keep the box store from being created.
    void staleBoxLockDoesNotStopStartUp() {
        QTemporaryDir dir;
        QFile lock(QDir(dir.path()).filePath("data.lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("4242");
        lock.close();
        Pref::initializeBoxStore(dir.path());
        QVERIFY(QFile::exists(QDir(dir.path()).filePath("data.box")));
    }

  private:
    // A member, because the folder is deleted with its object and the key has to last for all
    // tests.
    QTemporaryDir keys_;
};

// Written out in place of the Qt Test macro, as the helper mode must be recognised before qExec
// reads the arguments.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--write-forever") {
        PreferenceStore store(QString::fromLocal8Bit(argv[2]));
        const QString padding(50000, 'x');
        for (qint64 i = 0;; ++i) {
            store.write("counter", i);
            store.write("padding", padding);
            store.waitForWrites();
            // Reported once, after the first pair of values is written, so the parent never kills
            // a child whose folder is still empty. The flush matters because output to a pipe is
            // buffered and the parent would wait in vain.
            if (i == 0) {
                std::fputs("ready\n", stdout);
                std::fflush(stdout);
            }
        }
    }
    PrefTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "pref_test.moc"
