// Account security against the real dev backend over HTTPS: PINs and their
// salted local hashes, the PIN lock's attempt limit across a restart, the
// duress PIN with and without the backend, the recovery-phrase reset,
// two-factor codes computed here (RFC 6238), revealing the user name,
// deletion and sign-out; and after each, what the preference file holds.
#include <sys/stat.h>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "controller/account_security.h"
#include "controller/auth_controller.h"
#include "controller/pin_hash.h"
#include "controller/pref.h"
#include "controller/recovery_phrase_file.h"
#include "data/api/api_client.h"
#include "dev_backend_process.h"
#include "log_capture.h"
#include "totp.h"

using namespace tirn;
using namespace std::chrono_literals;
using Result = PinUnlock::Result;

namespace {

// The password of each account that freshAccount() registers. It is also in secrets_, so its
// appearance in a log or the preference file fails the run.
constexpr char kPassword[] = "secret-pw-1";

// Runs an event loop until the coroutine finishes, so network replies and timers are still served
// while a test waits in plain sequential code.
template <typename T>
T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}
void await(QCoro::Task<> task) {
    QCoro::waitFor(std::move(task));
}

// A file that cannot be opened reads as empty bytes, which rawPreferences() turns into an empty
// object.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An address where nothing listens: every request fails to connect.
QString deadAddress() {
    // With no port given, the system picks a free one. The probe stops listening when it goes out
    // of scope, after the address has been built from its port.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QString("https://127.0.0.1:%1/").arg(probe.serverPort());
}

// The secret must be valid base32, since the decoded result is used without a test. An offset
// gives the code of another moment, to try one that is out of date or too early.
QString totpNow(const QString& secret, qint64 offsetSeconds = 0) {
    return devbackend::totpCode(*devbackend::base32Decode(secret),
                                QDateTime::currentSecsSinceEpoch() + offsetSeconds);
}

// One application run: a store on a folder, a client and the account
// security on top. A new Session on the same folder is a restart.
struct Session {
    // The members are built in the order they are declared: the client needs the store, and the
    // account needs both.
    Session(const QString& folder, const QString& base, AccountSecurity::Options options = {})
        : store(folder), api(store, base), account(api, store, std::move(options)) {
        api.setTimeout(10s);
        // Set in the body, when vpnState exists. The account asks through this function, so a test
        // can change the state at any time by assigning vpnState.
        account.setVpnStateSource([this] { return vpnState; });
    }
    // Lets background work of the account finish while the client, the store and vpnState are
    // still there for it to use.
    ~Session() { QCoro::waitFor(account.idle()); }
    PreferenceStore store;
    ApiClient api;
    AccountSecurity account;
    QString vpnState = "disconnected";
};

}  // namespace

// QTest runs the private slots in the order they are declared, against one backend process and one
// temporary folder. Tests stay apart by taking a new account and folder from freshAccount(), while
// secrets_ grows through the run so that cleanupTestCase() can search the whole log for everything
// collected.
class AccountSecurityTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Declared after dir_, and so destroyed before the folder that holds its files is removed.
    std::unique_ptr<test::DevBackendProcess> backend_;
    std::unique_ptr<Session> session_;
    QString folder_;
    QString username_;
    QString phrase_;
    // Numbers both folder and user: the first account is user_1 in run1, the second user_2 in
    // run2, so no test meets another's data.
    int accounts_ = 0;
    // Made in initTestCase: QTest installs its own message handler when the
    // run starts, and a capture made before it would see nothing.
    std::unique_ptr<test::LogCapture> logs_;
    QStringList secrets_;  // nothing of these may reach a log or the file

    // The reference is good only until session_ is replaced; call this again after restart() or
    // freshAccount().
    AccountSecurity& account() { return session_->account; }
    PreferenceStore& store() { return session_->store; }

    // A new application folder and a new account signed in on it.
    void freshAccount(AccountSecurity::Options options = {}) {
        // Ends the previous session, including its background work, before the next account is
        // made.
        session_.reset();
        folder_ = dir_.filePath(QString("run%1").arg(++accounts_));
        session_ = std::make_unique<Session>(folder_, backend_->base(), options);
        username_ = QString("user_%1").arg(accounts_);
        AuthController auth(session_->api, store());
        // Registration also signs in: the tests read a bearer token from the store right after it.
        ResponseModel reg =
            await(auth.registration("", username_ + "@example.net", kPassword, std::nullopt, "U",
                                    "", std::nullopt, username_));
        QVERIFY2(reg.isSuccess, qPrintable(reg.message.value_or("")));
        // The message holds the backend's JSON reply as text. The phrase is taken from it here for
        // the reset test and put among the secrets.
        phrase_ = QJsonDocument::fromJson(reg.message->toUtf8())
                      .object()["data"]
                      .toObject()["recovery_phrase"]
                      .toString();
        secrets_ << phrase_;
    }
    // The application started again on the same folder.
    void restart(AccountSecurity::Options options = {}) {
        // The old session has to be gone first. Assignment alone would build the new one while the
        // old still had the same preference file open.
        session_.reset();
        session_ = std::make_unique<Session>(folder_, backend_->base(), options);
    }
    // Reads the file rather than the store, so sealed values are seen as they lie on disk. Pending
    // writes are waited for, or the file could be behind the store.
    QJsonObject rawPreferences() {
        store().waitForWrites();
        return QJsonDocument::fromJson(fileBytes(store().filePath())).object();
    }
    // The file holds none of the secrets, and the named keys only sealed.
    void verifyNothingInTheClear(const QStringList& sealedKeys = {}) {
        store().waitForWrites();
        // The search runs over the raw bytes, so a secret is found wherever it stands, in a key, a
        // value or nested JSON text.
        const QByteArray raw = fileBytes(store().filePath());
        for (const QString& secret : std::as_const(secrets_))
            QVERIFY2(!raw.contains(secret.toUtf8()), qPrintable("in the file: " + secret));
        const QJsonObject stored = rawPreferences();
        // A missing key gives an empty string and fails as well, so this also proves that the
        // value was stored.
        for (const QString& key : sealedKeys)
            QVERIFY2(stored.value(key).toString().startsWith("dp1:"), qPrintable(key));
    }
    // Nothing logged since line `from` may tell that the duress PIN was used.
    void verifyDuressLeftNoTrace(qsizetype from) {
        // Callers take the line count just before entering the duress PIN, which keeps the lines
        // logged while setting it up out of the search.
        const QStringList lines = logs_->lines().mid(from);
        for (const QString& line : lines)
            QVERIFY2(!line.contains("uress", Qt::CaseInsensitive), qPrintable(line));
    }
    // Gives the HTTP status of a direct sign-in: 200 when the password is right, 401 once the
    // account is gone. The separate store keeps this attempt away from the session under test.
    int loginStatus(const QString& password) {
        PreferenceStore scratch(dir_.filePath("scratch"));
        ApiClient api(scratch, backend_->base());
        Fields fields = {{"username", username_}, {"password", password}, {"device_id", "d"}};
        return await(api.postData("api/login", fields, true)).statusCode;
    }
    // Shows whether the backend still accepts a token after the session under test has dropped it.
    // Callers therefore copy the token before signing out or erasing.
    int userStatusWithToken(const QString& token) {
        PreferenceStore scratch(dir_.filePath("scratch"));
        scratch.set(pref::bearer_token, token);
        ApiClient api(scratch, backend_->base());
        return await(api.getData("api/user")).statusCode;
    }

  private slots:
    void initTestCase() {
        // Capturing starts before the backend and the first session, so their messages are
        // searched at the end too.
        logs_ = std::make_unique<test::LogCapture>();
        qputenv("TIRNVPN_KEY_FILE", dir_.filePath("key").toUtf8());
        backend_ = std::make_unique<test::DevBackendProcess>(dir_.filePath("backend"));
        QVERIFY(backend_->start());
        // The certificate path comes from the started backend, and both variables are in place
        // before any Session is made.
        qputenv("TIRNVPN_CA_FILE", backend_->ca().toUtf8());
        secrets_ << kPassword;
    }
    void cleanupTestCase() {
        // Ending the session first means that whatever it logs while finishing is part of the
        // search below.
        session_.reset();
        for (const QString& secret : std::as_const(secrets_))
            QVERIFY2(!logs_->contains(secret), qPrintable("logged: " + secret));
    }

    void pinSetCheckAndChange() {
        freshAccount();
        secrets_ << "135790"
                 << "246801";
        QVERIFY(await(account().pinSet("135790")));
        const QString first = *store().get(pref::pin_hash_local);
        // The standard text form of an Argon2id hash begins this way and carries its own salt and
        // parameters, so matches() needs nothing but the PIN and this string.
        QVERIFY(first.startsWith("$argon2id$"));
        // Salted: the same PIN again gives another hash, and both match it.
        QVERIFY(await(account().pinSet("135790")));
        const QString second = *store().get(pref::pin_hash_local);
        QVERIFY(second != first);
        QVERIFY(await(pin_hash::matches("135790", first)));
        QVERIFY(await(pin_hash::matches("135790", second)));
        // Even the salted hash is not left readable in the file: it must be sealed.
        verifyNothingInTheClear({"pin_hash_local"});

        // Success alone does not tell which PIN was entered; is_duress separates the two.
        Outcome<PinCheck> right = await(account().pinVerify("135790"));
        QVERIFY(right.ok());
        QVERIFY(!right.value->is_duress);
        Outcome<PinCheck> wrong = await(account().pinVerify("000000"));
        QVERIFY(!wrong.ok());
        QCOMPARE(wrong.error, QString("Incorrect PIN"));

        // A refused change keeps the stored hash.
        QVERIFY(!await(account().pinChange("000000", "246801")));
        // Compared with the second hash itself, so even hashing the same PIN again would show as a
        // change.
        QCOMPARE(*store().get(pref::pin_hash_local), second);
        QVERIFY(await(account().pinChange("135790", "246801")));
        QVERIFY(await(account().pinVerify("246801")).ok());
        // The old PIN has to stop working as soon as the change is accepted.
        QCOMPARE(await(account().pinVerify("135790")).error, QString("Incorrect PIN"));

        // On a machine without hashes the backend decides, and its answer
        // leaves a hash behind.
        const QString token = *store().get(pref::bearer_token);
        // The session ends before folder_ changes. The new folder starts empty, and copying the
        // token signs it in without a PIN hash.
        session_.reset();
        folder_ += "-other";
        session_ = std::make_unique<Session>(folder_, backend_->base());
        store().set(pref::bearer_token, token);
        QVERIFY(!store().contains("pin_hash_local"));
        QVERIFY(await(account().pinVerify("246801")).ok());
        QVERIFY(pin_hash::isCurrentForm(*store().get(pref::pin_hash_local)));
        verifyNothingInTheClear({"pin_hash_local", "bearer_token"});
    }

    // Each row runs the test below with a new account that has both PINs set. The columns say
    // which local hashes are left, whether the backend can be reached and whether it may be asked.
    void pinCheckWithStoredHashes_data() {
        QTest::addColumn<QString>("vpnState");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("stored");  // "pin", "both", "none", "unsalted"
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("expected");  // "pin", "duress", "incorrect"
        QTest::addColumn<bool>("asksBackend");
        // PIN 111111, duress PIN 999999.
        QTest::newRow("tunnel up, wrong PIN: refused without asking")
            << "connected" << false << "both"
            << "123123"
            << "incorrect" << false;
        // Both states with the tunnel up or blocked settle the PIN from the stored hashes, right
        // or wrong.
        QTest::newRow("kill switch holding, the duress PIN: from the stored hash")
            << "kill_switch_active" << false << "both"
            << "999999"
            << "duress" << false;
        // The duress hash is missing here, so 999999 fails against the one hash left. With the
        // tunnel down that is not final and the backend recognises it.
        QTest::newRow("tunnel down, a PIN neither hash knows: asks the backend")
            << "disconnected" << false << "pin"
            << "999999"
            << "duress" << true;
        QTest::newRow("offline, stored hash") << "disconnected" << true << "pin"
                                              << "111111"
                                              << "pin" << false;
        // With neither a hash nor a backend there is nothing to check against, so even the right
        // PIN is refused.
        QTest::newRow("offline, no hash") << "disconnected" << true << "none"
                                          << "111111"
                                          << "incorrect" << false;
        // The right PIN is entered, so this row would succeed if the old hash were still compared.
        QTest::newRow("offline, an unsalted hash of an earlier form is dropped")
            << "disconnected" << true << "unsalted"
            << "111111"
            << "incorrect" << false;
    }
    void pinCheckWithStoredHashes() {
        QFETCH(QString, vpnState);
        QFETCH(bool, offline);
        QFETCH(QString, stored);
        QFETCH(QString, entered);
        QFETCH(QString, expected);
        QFETCH(bool, asksBackend);
        freshAccount();
        QVERIFY(await(account().pinSet("111111")));
        QVERIFY(await(account().pinSetDuress("999999")));
        // Setting the PINs left both hashes behind; each row removes what it must not have. "both"
        // removes nothing.
        if (stored == "pin" || stored == "none" || stored == "unsalted")
            store().remove("duress_pin_hash_local");
        if (stored == "none" || stored == "unsalted") store().remove("pin_hash_local");
        // The plain SHA-256 of the PIN as hex, with no salt: the earlier form that must not count
        // any more.
        if (stored == "unsalted")
            store().set(
                pref::pin_hash_local,
                QString(QCryptographicHash::hash("111111", QCryptographicHash::Sha256).toHex()));
        if (offline) {
            // Same folder, so the hashes and the token prepared above are still there; only the
            // backend address changes.
            session_.reset();
            session_ = std::make_unique<Session>(folder_, deadAddress());
        }
        // Assigned after the possible switch to the offline session, because a new Session starts
        // as "disconnected".
        session_->vpnState = vpnState;
        // Counted after the setup, so only the check itself can add to it.
        const int before = backend_->served("POST /api/user/pin/verify");

        Outcome<PinCheck> check = await(account().pinVerify(entered));
        if (expected == "incorrect") {
            QVERIFY(!check.ok());
            QCOMPARE(check.error, QString("Incorrect PIN"));
        } else {
            QVERIFY2(check.ok(), qPrintable(check.error));
            // A row expecting "pin" must also report that it was not the duress PIN.
            QCOMPARE(check.value->is_duress, expected == "duress");
        }
        if (stored == "unsalted") QVERIFY(!store().contains("pin_hash_local"));
        if (asksBackend) {
            // The request may show in the backend's log a little after its answer arrives, hence
            // the retrying comparison.
            QTRY_COMPARE(backend_->served("POST /api/user/pin/verify"), before + 1);
            // The backend's answer is remembered as the duress hash.
            QVERIFY(await(pin_hash::matches(entered, *store().get(pref::duress_pin_hash_local))));
        } else {
            // The log is in order: once a later request shows, an earlier
            // one would have.
            if (!offline) {
                // A harmless request serves as a marker. When it appears in the log, an unwanted
                // verify request sent before it would be there too.
                const int users = backend_->served("GET /api/user");
                await(session_->api.getData("api/user"));
                QTRY_COMPARE(backend_->served("GET /api/user"), users + 1);
            }
            // Offline rows need no marker, since their session has an address at which the backend
            // does not listen.
            QCOMPARE(backend_->served("POST /api/user/pin/verify"), before);
        }
    }

    void lockOutAfterTenWrongPinsSurvivesARestart() {
        freshAccount();
        secrets_ << "424242";
        QVERIFY(await(account().pinSet("424242")));
        for (int i = 1; i <= 3; ++i) {
            PinUnlock u = await(account().unlockWithPin("000001"));
            QCOMPARE(u.result, Result::Incorrect);
            // Ten attempts in all: the first wrong PIN leaves 9, the third leaves 7.
            QCOMPARE(u.attemptsLeft, 10 - i);
        }
        // A right PIN starts the count again.
        QCOMPARE(await(account().unlockWithPin("424242")).result, Result::Unlocked);
        QCOMPARE(account().failedPinAttempts(), 0);

        // Counting begins at 9 again, which shows that the three earlier failures were forgotten.
        // Six wrong PINs leave 4.
        for (int i = 1; i <= 6; ++i)
            QCOMPARE(await(account().unlockWithPin("000002")).attemptsLeft, 10 - i);
        const QString token = *store().get(pref::bearer_token);
        restart();
        QCOMPARE(account().failedPinAttempts(), 6);
        // The count is read from the file as well, because a count kept in memory would give a
        // restart ten new attempts.
        QCOMPARE(rawPreferences().value("pin_failed_attempts").toInt(), 6);
        // Goes on from the six before the restart, leaving 3, 2 and 1. The next wrong PIN is the
        // tenth.
        for (int i = 7; i <= 9; ++i)
            QCOMPARE(await(account().unlockWithPin("000003")).attemptsLeft, 10 - i);
        PinUnlock last = await(account().unlockWithPin("000004"));
        QCOMPARE(last.result, Result::LockedOut);

        // Signed out and erased, here and after another restart; the
        // session is ended at the backend.
        restart();
        QCOMPARE(store().get(pref::bearer_token), std::nullopt);
        QVERIFY(!store().contains("pin_hash_local"));
        QCOMPARE(account().failedPinAttempts(), 0);
        // Asks again until the backend refuses the token, as the session may end there slightly
        // later than here.
        QTRY_COMPARE(userStatusWithToken(token), 401);

        // The tenth wrong PIN counted, but the application ended during its
        // check: after the restart not even the right PIN is looked at.
        freshAccount();
        QVERIFY(await(account().pinSet("424242")));
        store().set(pref::pin_failed_attempts, 10);
        restart();
        // The PIN is correct, so the result shows that the count is judged before the PIN.
        QCOMPARE(await(account().unlockWithPin("424242")).result, Result::LockedOut);
        QCOMPARE(store().get(pref::bearer_token), std::nullopt);
    }

    void duressPinWithTheBackendThere() {
        freshAccount({{}, 200ms});
        secrets_ << "161616"
                 << "919191";
        QVERIFY(await(account().pinSet("161616")));
        QVERIFY(await(account().pinSetDuress("919191")));
        // Loads the user and fills cached_user, so that the erasure below has both to remove.
        await(account().getUsers());
        QVERIFY(account().user());
        store().set(pref::selected_server, R"({"id":101,"vpn_credentials_password":"vpn-pw"})");
        const QString token = *store().get(pref::bearer_token);

        // Taken after the setup; verifyDuressLeftNoTrace() looks at the log from here on.
        const qsizetype logged = logs_->lines().size();
        PinUnlock u = await(account().unlockWithPin("919191"));
        QCOMPARE(u.result, Result::DuressErased);
        for (const char* key : {"bearer_token", "cached_user", "pin_hash_local",
                                "duress_pin_hash_local", "selected_server", "is_pin_set"})
            QVERIFY2(!store().contains(key), key);
        QVERIFY(!account().user());
        QCOMPARE(account().failedPinAttempts(), 0);
        // The client must have lost the token too, not just the store.
        QVERIFY(!session_->api.token());
        // Unlocking returns once the local data is gone, while the deletion at the backend runs on
        // in the background.
        QTRY_VERIFY(!account().deletionPending());
        QCOMPARE(loginStatus(kPassword), 401);  // the account is gone
        QCOMPARE(userStatusWithToken(token), 401);
        // After the deletion is confirmed its queue entry goes as well, which leaves an empty
        // object.
        QCOMPARE(rawPreferences(), QJsonObject());
        // Comes last so that the lines logged during the background deletion are covered.
        verifyDuressLeftNoTrace(logged);
    }

    void duressPinOfflineErasesAtOnceAndDeletesWhenTheBackendIsBack() {
        const AccountSecurity::Options fastRetry{{}, 200ms};
        freshAccount(fastRetry);
        secrets_ << "272727"
                 << "838383";
        QVERIFY(await(account().pinSet("272727")));
        QVERIFY(await(account().pinSetDuress("838383")));
        await(account().getUsers());
        store().set(pref::selected_server, R"({"id":101})");
        const QString token = *store().get(pref::bearer_token);
        // The queued deletion has to work after the token is erased from the store, so the file is
        // also searched for the token in readable form.
        secrets_ << token;

        // Stopped before the PIN is entered, so the erasure cannot depend on any answer.
        backend_->stop();
        const qsizetype logged = logs_->lines().size();
        PinUnlock u = await(account().unlockWithPin("838383"));
        QCOMPARE(u.result, Result::DuressErased);
        for (const char* key : {"bearer_token", "cached_user", "pin_hash_local",
                                "duress_pin_hash_local", "selected_server"})
            QVERIFY2(!store().contains(key), key);
        QCOMPARE(account().failedPinAttempts(), 0);
        // The one difference from the case with a backend: the account still exists there, and the
        // request waits.
        QVERIFY(account().deletionPending());
        // Only the queued deletion is left, sealed.
        QCOMPARE(rawPreferences().keys(), QStringList{"pending_account_deletion"});
        verifyNothingInTheClear({"pending_account_deletion"});

        // It outlives a restart while the backend is away ...
        restart(fastRetry);
        QVERIFY(account().deletionPending());
        // A failed attempt reports false and must keep the entry; the wait further down relies on
        // it still being queued.
        QVERIFY(!await(account().sendPendingDeletion()));

        // ... and goes out once the backend answers again.
        QVERIFY(backend_->restart());
        // Nothing here triggers the sending: the account retries by itself. Twenty seconds replace
        // the default five to leave room for the backend to start and a retry to come round.
        QTRY_VERIFY_WITH_TIMEOUT(!account().deletionPending(), 20000);
        QCOMPARE(loginStatus(kPassword), 401);
        QCOMPARE(rawPreferences(), QJsonObject());
        verifyDuressLeftNoTrace(logged);
    }

    void recoveryPhraseResetWithTwoFactor() {
        freshAccount();
        Outcome<QJsonObject> setup = await(account().setup2fa());
        QVERIFY2(setup.ok(), qPrintable(setup.error));
        // The test plays the authenticator application and computes its codes from this secret.
        const QString secret = setup.value->value("secret").toString();
        secrets_ << secret;
        QCOMPARE(setup.value->value("account_name").toString(), username_);
        QVERIFY(setup.value->value("otpauth_url").toString().startsWith("otpauth://totp/"));
        // A code for ten minutes ahead is correctly computed but belongs to another time step, so
        // accepting it would mean the time is not checked.
        QVERIFY(!await(account().verify2fa(totpNow(secret, 600))));  // another step's code
        QVERIFY(await(account().verify2fa(totpNow(secret))));
        // The user is fetched again, because the 2FA state is read from the user's data.
        await(account().getUsers());
        QCOMPARE(account().user()->is_2fa_enabled, std::optional<bool>(true));

        Outcome<QJsonObject> bad = await(account().verifyRecoveryPhrase(username_, "abcdefghjkmn"));
        QCOMPARE(bad.error, QString("Invalid recovery phrase"));
        Outcome<QJsonObject> good = await(account().verifyRecoveryPhrase(username_, phrase_));
        QVERIFY(good.ok());
        // The phrase alone gives a reset token, but the reply says that a code must come with it.
        QCOMPARE(good.value->value("requires_2fa").toBool(), true);
        const QString resetToken = good.value->value("reset_token").toString();
        secrets_ << "new-secret-2" << resetToken;
        // Refused for the missing code. The same token is used again below, so a refused reset
        // must not use it up.
        QVERIFY(!await(account().resetPasswordWithPhrase("new-secret-2", "new-secret-2", resetToken,
                                                         "", username_)));
        QVERIFY(await(account().resetPasswordWithPhrase("new-secret-2", "new-secret-2", resetToken,
                                                        totpNow(secret), username_)));
        // A sign-in with the new password shows that the backend changed it, beyond the success
        // reported by the call.
        QCOMPARE(loginStatus("new-secret-2"), 200);

        // The reset ended every session: sign in again and switch 2FA off;
        // a reset then needs no code.
        AuthController auth(session_->api, store());
        QVERIFY(await(auth.login(username_, "new-secret-2")).isSuccess);
        QVERIFY(await(account().toggle2fa(false)));
        Outcome<QJsonObject> again = await(account().verifyRecoveryPhrase(username_, phrase_));
        // A new phrase check is made after the switch, since the need for a code is told in its
        // reply.
        QCOMPARE(again.value->value("requires_2fa").toBool(), false);
        QVERIFY(await(account().resetPasswordWithPhrase(
            "new-secret-3", "new-secret-3", again.value->value("reset_token").toString(),
            std::nullopt, username_)));
        secrets_ << "new-secret-3";
        verifyNothingInTheClear();
    }

    void recoveryPhraseFileOnlyWhereTheUserChose() {
        Session session(dir_.filePath("phrase-run"), backend_->base());
        // Created beside the test program, because the account refuses to save in the system's
        // temporary folder, where a QTemporaryDir would be by default.
        QTemporaryDir chosen(QCoreApplication::applicationDirPath() + "/phrase-XXXXXX");
        QVERIFY(chosen.isValid());
        const QString path = chosen.filePath("my phrase.txt");
        QVERIFY(session.account.saveRecoveryPhraseFile("abcd2345efgh", path));
        // The whole text is compared, so any change of wording, or a line feed at the end, fails
        // here.
        QCOMPARE(QString::fromUtf8(fileBytes(path)),
                 QString("TirnVPN Recovery Phrase\n========================\n\nabcd2345efgh\n\n"
                         "Keep this file safe. You will need this phrase to reset your "
                         "password."));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Read and write for the owner, nothing for others. The mask drops the file type bits that
        // st_mode also carries.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));

        // The phrase must not land in a shared temporary folder. The call has to refuse, and leave
        // no file behind either.
        const QString temporary = QDir::temp().filePath("tirn-phrase-test.txt");
        QVERIFY(!session.account.saveRecoveryPhraseFile("abcd2345efgh", temporary));
        QVERIFY(!QFile::exists(temporary));
    }

    void revealUserName() {
        freshAccount();
        QCOMPARE(await(account().revealUsername(kPassword)).value, std::optional(username_));
        QCOMPARE(await(account().revealUsername("not-it")).error, QString("Incorrect password."));
        // With the one above these make five wrong passwords. The right password is then refused
        // as well, so the limit is applied before the password counts.
        for (int i = 0; i < 4; ++i)
            await(account().revealUsername("not-it"));
        QCOMPARE(await(account().revealUsername(kPassword)).error,
                 QString("Too many attempts. Try again in a minute."));
        // A failed connection needs its own text, so that the user does not take it for a wrong
        // password.
        Session offline(folder_ + "-offline", deadAddress());
        QCOMPARE(await(offline.account.revealUsername(kPassword)).error,
                 QString("No internet connection. Please try again."));
    }

    void deletionWithTheDuressPin() {
        freshAccount();
        QVERIFY(await(account().pinSet("505050")));
        QVERIFY(await(account().pinSetDuress("606060")));
        await(account().getUsers());
        // Matches neither PIN. The backend's 422 is passed on in the error, and the user stays
        // loaded.
        Outcome<Done> wrong = await(account().deleteAccount("707070"));
        QCOMPARE(wrong.error, QString("Failed to delete account: 422"));
        QVERIFY(account().user());
        // Attached after the user was loaded, so it counts the deletion alone.
        QSignalSpy changed(&account(), &AccountSecurity::userChanged);
        // The duress PIN is accepted in place of the normal one when deleting, and no PIN check
        // comes before it.
        QVERIFY(await(account().deleteAccount("606060")).ok());
        QVERIFY(!account().user());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(store().get(pref::bearer_token), QString());
        QCOMPARE(loginStatus(kPassword), 401);
    }

    void userRefreshCacheAndSignOut() {
        freshAccount();
        // Set before the PIN and the user refresh, as either could switch the lock on again.
        store().set(pref::is_pin_enabled, false);  // the user switched the lock off here
        store().set(pref::kill_switch, true);
        QVERIFY(await(account().pinSet("313131")));
        await(account().getUsers());
        QCOMPARE(account().user()->email, std::optional(username_ + "@example.net"));
        QCOMPARE(store().get(pref::is_pin_set), true);
        QCOMPARE(store().get(pref::is_pin_enabled), false);  // kept, though the backend has it on
        QCOMPARE(store().get(pref::is_duress_pin_enabled), false);
        // Added once the address is in the cached user; it may be in the file only in sealed form.
        secrets_ << username_ + "@example.net";
        verifyNothingInTheClear({"cached_user"});

        // Without the backend the cached user stands in.
        {
            Session offline(folder_, deadAddress());
            // The cached user is not loaded on construction; it appears when getUsers() finds no
            // backend.
            QVERIFY(!offline.account.user());
            await(offline.account.getUsers());
            QCOMPARE(offline.account.user(), account().user());
        }
        restart();

        const QString token = *store().get(pref::bearer_token);
        // Not awaited: the local data is gone when the call returns, and the backend session ends
        // in the background, which the retrying comparison below waits for.
        account().logOut();
        QVERIFY(!account().user());
        QCOMPARE(store().get(pref::bearer_token), QString());
        for (const char* key : {"cached_user", "is_pin_set", "is_pin_enabled", "pin_hash_local",
                                "pin_failed_attempts"})
            QVERIFY2(!store().contains(key), key);
        // A setting of the device rather than of the account, so it outlives the sign-out.
        QCOMPARE(store().get(pref::kill_switch), true);
        QTRY_COMPARE(userStatusWithToken(token), 401);

        // A token the backend no longer knows signs out here too.
        store().set(pref::bearer_token, token);
        // With a cached user present, this tells a refused token from a missing connection: the
        // first signs out, while the second falls back on the cache as above.
        store().set(pref::cached_user, R"({"id":1})");
        await(account().getUsers());
        QVERIFY(!account().user());
        QCOMPARE(store().get(pref::bearer_token), QString());
        QVERIFY(!store().contains("cached_user"));
    }

    void skipPinWindowIsTimedAndNeverStored() {
        // The window reads this variable as its clock, so the test moves time forward by adding to
        // it and never sleeps.
        std::chrono::steady_clock::time_point now{};
        SkipPinWindow window([&] { return now; });
        QSignalSpy changed(&window, &SkipPinWindow::activeChanged);
        QVERIFY(!window.active());
        window.open();
        QVERIFY(window.active());
        now += 119s;
        QVERIFY(window.active());
        // 119 s plus 2 s make 121 s, just past the limit of 120.
        now += 2s;
        QVERIFY(!window.active());  // at most 120 s

        window.open();
        window.close();
        // 2.9 s after closing is still within the 3 s, and the next 200 ms bring it to 3.1 s, past
        // the end.
        now += 2900ms;
        QVERIFY(window.active());  // closing keeps it 3 s more
        now += 200ms;
        QVERIFY(!window.active());

        window.open();
        window.close();
        // Without this second opening the window would have ended 3 s after close(); the 10 s
        // below show that the earlier close no longer applies.
        window.open();  // a newer opening holds it
        now += 10s;
        QVERIFY(window.active());
        // Ends the window at once, without the 3 s that close() leaves.
        window.closeNow();
        QVERIFY(!window.active());
        QVERIFY(changed.count() >= 2);

        // The store never keeps the switch: not written, and dropped when an
        // older file has it.
        QTemporaryDir folder;
        {
            PreferenceStore s(folder.path());
            s.write("skip_pin_check", true);
            QVERIFY(!s.contains("skip_pin_check"));
            // Gives the file another entry. The text inserted below ends in a comma and needs one
            // after it to be valid JSON.
            s.set(pref::kill_switch, true);
        }
        // Edited after the store has gone out of scope, so no late write of its own can replace
        // the change.
        QFile file(folder.filePath("preferences.json"));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray text = file.readAll().replace("{", R"({"skip_pin_check": true,)");
        // Reading left the position at the end. The new text is longer than the old, so writing
        // from the start covers all of it.
        file.seek(0);
        file.write(text);
        file.close();
        PreferenceStore reopened(folder.path());
        QVERIFY(!reopened.contains("skip_pin_check"));
        // The other setting is still read, so the unwanted key was dropped by itself and not along
        // with the whole file.
        QCOMPARE(reopened.get(pref::kill_switch), true);
    }
};

// Runs on a QCoreApplication without a display; the network requests and timers need its event
// loop.
QTEST_GUILESS_MAIN(AccountSecurityTest)
#include "account_security_test.moc"
