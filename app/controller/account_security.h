// The account's security operations: refreshing and caching the signed-in
// user, signing out, the PIN lock with its duress PIN, the password reset by
// recovery phrase, two-factor authentication, revealing the user name and
// deleting the account. Each is one backend call plus the local bookkeeping
// that lets the PIN lock work without the backend.
//
// HomeController owns one AccountSecurity and exposes it to the screens
// (and forwards its `user`); the connection controller hands it the
// connection state through setVpnStateSource and opens its skip-PIN window
// around a connect.
//
// What is kept on this machine: salted Argon2id hashes of the PIN and the
// duress PIN (pin_hash), sealed like the token; the count of wrong PINs at
// the lock, counted before each check so that neither a restart nor a kill
// in the middle of a check gives more than ten tries; and, after a duress
// PIN, the account deletion until the backend has confirmed it. PINs,
// phrases, passwords and two-factor secrets and codes are never logged.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QVariant>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "controller/skip_pin_window.h"
#include "model/user.h"
#include "utils/cancellation.h"
#include "utils/task_scope.h"

namespace tirn {

class ApiClient;
class PreferenceStore;

// A successful PIN check; a failed one is the error "Incorrect PIN".
struct PinCheck {
    bool verified = true;
    bool is_duress = false;
};

// A value, or the message of what went wrong (shown to the user as it is).
template <typename T>
struct Outcome {
    std::optional<T> value;
    QString error;

    bool ok() const { return value.has_value(); }
    static Outcome success(T v) { return {std::move(v), {}}; }
    static Outcome failure(QString message) { return {std::nullopt, std::move(message)}; }
};
struct Done {};

// What a PIN typed at the PIN lock led to.
struct PinUnlock {
    enum class Result {
        Unlocked,
        Incorrect,     // attemptsLeft more may be tried
        LockedOut,     // the tenth wrong PIN: signed out, the store erased
        DuressErased,  // the duress PIN: local data erased, the deletion sent or queued
    };
    Result result;
    int attemptsLeft = 0;
};

class AccountSecurity : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariant user READ userValue NOTIFY userChanged)
    Q_PROPERTY(int failedPinAttempts READ failedPinAttempts NOTIFY failedPinAttemptsChanged)
    Q_PROPERTY(bool deletionPending READ deletionPending NOTIFY deletionPendingChanged)
    Q_PROPERTY(tirn::SkipPinWindow* skipPin READ skipPin CONSTANT)
  public:
    static constexpr int kMaxPinAttempts = 10;
    static inline const QString kIncorrectPin = QStringLiteral("Incorrect PIN");

    struct Options {
        SkipPinWindow::Clock clock;                       // the skip-PIN window's time
        std::chrono::milliseconds deletionRetry{30'000};  // between tries of a queued deletion
    };

    AccountSecurity(ApiClient& api, PreferenceStore& store, Options options,
                    QObject* parent = nullptr);
    AccountSecurity(ApiClient& api, PreferenceStore& store, QObject* parent = nullptr)
        : AccountSecurity(api, store, Options{}, parent) {}
    ~AccountSecurity() override;

    // The connection state (a stage name) as the controller holds it; the
    // PIN check reads it once at its start. Without one: "disconnected".
    void setVpnStateSource(std::function<QString()> vpnState);

    const std::optional<User>& user() const { return user_; }
    void setUser(std::optional<User> user);
    QVariant userValue() const;  // the user's JSON as a map; null when signed out
    int failedPinAttempts() const;
    bool deletionPending() const;
    SkipPinWindow* skipPin() { return &skipPin_; }

    // The user.
    QCoro::Task<> getUsers();
    void loadUserFromCache();
    // Signs out here at once (the PIN keys go too), then tells the backend
    // without waiting for it.
    Q_INVOKABLE void logOut();

    // PINs.
    QCoro::Task<bool> pinSet(QString pin);
    QCoro::Task<bool> pinSetDuress(QString pin);
    QCoro::Task<bool> pinChange(QString oldPin, QString newPin);
    QCoro::Task<Outcome<PinCheck>> pinVerify(QString pin);
    QCoro::Task<std::optional<PinCheck>> tryLocalPinVerify(QString pin);
    // The PIN lock: checks `pin` and counts wrong ones. The tenth in a row
    // signs out and erases the store; the duress PIN erases the account data
    // here at once and sends (or queues) the backend deletion. Never counts
    // the duress PIN as a wrong one.
    QCoro::Task<PinUnlock> unlockWithPin(QString pin);

    // Password reset by recovery phrase (no sign-in needed).
    QCoro::Task<Outcome<QJsonObject>> verifyRecoveryPhrase(QString username, QString phrase);
    QCoro::Task<bool> resetPasswordWithPhrase(QString password, QString confirmation,
                                              QString resetToken, std::optional<QString> code,
                                              QString username);
    // Writes the recovery phrase to `path`, a place the user chose (never the
    // temporary folder), readable by the user only.
    Q_INVOKABLE bool saveRecoveryPhraseFile(const QString& phrase, const QString& path) const;

    // Two-factor authentication.
    QCoro::Task<Outcome<QJsonObject>> setup2fa();
    QCoro::Task<bool> verify2fa(QString code);
    QCoro::Task<bool> toggle2fa(bool enabled);

    // Deletes the account with the duress PIN (headers as they are).
    QCoro::Task<Outcome<Done>> deleteAccount(QString duressPin);
    QCoro::Task<Outcome<QString>> revealUsername(QString password);

    // Sends a queued deletion now. True once nothing is queued any more
    // (confirmed, or refused for good); false while it waits for the backend.
    QCoro::Task<bool> sendPendingDeletion(CancelToken cancel = {});

    // Ends once the requests it sent on its own (the sign-out notice, a
    // queued deletion) have ended; before the REST client goes.
    QCoro::Task<> idle() { return background_.join(); }

  signals:
    void userChanged();
    void failedPinAttemptsChanged();
    void deletionPendingChanged();

  private:
    bool tunnelUp() const;
    void dropHashesOfEarlierForms();
    QCoro::Task<> storePinHash(const char* key, QString pin);
    void countFailedAttempt(qint64 count);
    void lockOut();
    void eraseForDuress(const QString& duressPin);
    void scheduleDeletionRetry();
    QCoro::Task<> retryPendingDeletion(CancelToken cancel);

    ApiClient& api_;
    PreferenceStore& store_;
    std::function<QString()> vpnState_;
    std::optional<User> user_;
    SkipPinWindow skipPin_;
    QTimer deletionRetry_;
    bool sendingDeletion_ = false;
    TaskScope background_;
};

}  // namespace tirn
