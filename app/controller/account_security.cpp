/*
 * Runs the account operations against the backend and keeps enough of their outcome in the
 * preference store to check PINs on this machine. A PIN the backend has accepted is hashed into
 * the store; unlockWithPin counts a try first, then lets pinVerify consult those hashes before, or
 * instead of, the backend, and ends in an unlock, a refusal, a lockout or a duress erase. A duress
 * erase leaves one deletion request in the store, which is sent again by timer and at the next
 * start until it is settled. The operations are coroutines sharing user_, the store and the
 * client's header, so this state can change across a co_await.
 */
#include "controller/account_security.h"

#include <QJsonDocument>

#include "controller/pin_hash.h"
#include "controller/pref.h"
#include "controller/recovery_phrase_file.h"
#include "data/api/api_client.h"
#include "model/user_model.h"
#include "utils/app_log.h"

namespace tirn {

namespace {

QString compact(const QJsonObject& o) {
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The `data` object of a 200 reply, if it has one.
std::optional<QJsonObject> replyData(const QString& body) {
    // A missing `data` key reads as an undefined value, which is not an object, so it ends in
    // nullopt just as malformed JSON does. Callers cannot tell the two apart.
    try {
        QJsonValue data = json::parseObject(body).value(QStringLiteral("data"));
        if (data.isObject()) return data.toObject();
    } catch (const json::FormatError&) {
    }
    return std::nullopt;
}

// Statuses after which a queued deletion is tried again: no answer at all
// (503 is also what the client makes of a failed connection), the backend's
// own trouble, or its rate limit.
bool worthRetrying(int status) {
    // A 401 or a 404 gives false, and sendPendingDeletion then drops the queued request instead of
    // waiting for another try.
    return status >= 500 || status == 408 || status == 429;
}

// A free function that takes the client as a pointer parameter: parameters are copied into the
// coroutine frame, so the request depends neither on the AccountSecurity nor on the captures of
// the lambda that starts it. The reply only decides whether a line is logged, because the local
// sign-out is already done.
QCoro::Task<> tellBackendOfLogout(ApiClient* api) {
    const Fields none;
    const ApiResponse reply = co_await api->postData(QStringLiteral("api/logout"), none);
    if (reply.statusCode != 200)
        log::tirn(QStringLiteral("Logout API error (non-blocking): %1").arg(reply.statusCode));
}

}  // namespace

// Both references are kept, not copied, so the client and the store must outlive this object.
AccountSecurity::AccountSecurity(ApiClient& api, PreferenceStore& store, Options options,
                                 QObject* parent)
    : QObject(parent),
      api_(api),
      store_(store),
      skipPin_(std::move(options.clock)),
      background_(log::tirn) {
    deletionRetry_.setInterval(options.deletionRetry);
    // A tick during a running request is skipped here already; sendPendingDeletion checks the same
    // flag again for callers that come another way.
    connect(&deletionRetry_, &QTimer::timeout, this, [this] {
        if (!sendingDeletion_)
            background_.spawn([this](CancelToken c) { return retryPendingDeletion(c); });
    });
    dropHashesOfEarlierForms();
    // A deletion left in the store by an earlier run is tried at once, and the timer covers the
    // case that this first try fails.
    if (deletionPending()) {
        deletionRetry_.start();
        background_.spawn([this](CancelToken c) { return retryPendingDeletion(c); });
    }
}

// Members are destroyed in reverse order of declaration, so background_ goes first, while the
// timer and the flag that its tasks use still exist. Keep it the last member.
AccountSecurity::~AccountSecurity() = default;

void AccountSecurity::setVpnStateSource(std::function<QString()> vpnState) {
    vpnState_ = std::move(vpnState);
}

// With no source set the state is empty and the tunnel counts as down. An active kill switch
// counts as up, so pinVerify then refuses an unknown PIN from the stored hashes alone.
bool AccountSecurity::tunnelUp() const {
    const QString state = vpnState_ ? vpnState_() : QString();
    return state == QLatin1String("connected") || state == QLatin1String("kill_switch_active");
}

void AccountSecurity::setUser(std::optional<User> user) {
    user_ = std::move(user);
    emit userChanged();
}

QVariant AccountSecurity::userValue() const {
    return user_ ? QVariant(user_->toJson().toVariantMap()) : QVariant();
}

int AccountSecurity::failedPinAttempts() const {
    return int(store_.get(pref::pin_failed_attempts));
}

bool AccountSecurity::deletionPending() const {
    return store_.get(pref::pending_account_deletion).has_value();
}

// A hash of an earlier form (the unsalted digest) is never compared against:
// it goes, and the PIN is checked by the backend until it is set again.
void AccountSecurity::dropHashesOfEarlierForms() {
    // The key's presence is tested apart from its value: an entry that is there but yields no text
    // is dropped like one in an old form, while a key that was never set is left alone and logs
    // nothing.
    for (const auto* key : {&pref::pin_hash_local, &pref::duress_pin_hash_local}) {
        pref::OptText stored = store_.get(*key);
        if (store_.contains(QLatin1String(key->name)) &&
            (!stored || !pin_hash::isCurrentForm(*stored))) {
            store_.remove(QLatin1String(key->name));
            log::tirn(QStringLiteral("A stored PIN hash of an earlier form was dropped (%1); "
                                     "the PIN has to be set again")
                          .arg(QLatin1String(key->name)));
        }
    }
}

// --- The user --------------------------------------------------------------

QCoro::Task<> AccountSecurity::getUsers() {
    api_.updateHeader(true);
    const ApiResponse reply = co_await api_.getData(QStringLiteral("api/user"));
    // These two statuses end the session here: the cached copy goes too, or loadUserFromCache
    // could bring the user back later.
    if (reply.statusCode == 401 || reply.statusCode == 405) {
        setUser(std::nullopt);
        store_.remove(QLatin1String(pref::cached_user.name));
        store_.set(pref::bearer_token, QString());
        co_return;
    }
    // Other failures say nothing about the session, so the last known user is shown instead of
    // signing out.
    if (reply.statusCode != 200) {
        loadUserFromCache();
        co_return;
    }
    std::optional<User> user;
    try {
        // Two readings of the same body: the full model first, then just its `data` object if the
        // model cannot be read. An exception from the second reading is caught by the outer
        // handler, which falls back to the cache.
        try {
            user = userModelFromJson(reply.body).data;
        } catch (const json::FormatError&) {
            if (std::optional<QJsonObject> data = replyData(reply.body))
                user = User::fromJson(*data);
        }
    } catch (const std::exception& e) {
        log::tirn(QStringLiteral("Error user: ") + QString::fromUtf8(e.what()));
        loadUserFromCache();
        co_return;
    }
    // The reply was a 200 but held no user. The current user, the cache and the PIN flags all stay
    // as they were.
    if (!user) co_return;
    store_.set(pref::cached_user, compact(user->toJson()));
    // Whether a PIN is set is the backend's to say, so these two flags are overwritten on each
    // refresh.
    store_.set(pref::is_pin_set, user->has_pin.value_or(false));
    store_.set(pref::is_duress_pin_set, user->has_duress_pin.value_or(false));
    // Whether the PIN is enabled is a local setting: the backend's value only fills it in while
    // the key is absent. If the store holds false and the reply says true, false stays.
    if (!store_.contains(QLatin1String(pref::is_pin_enabled.name)))
        store_.set(pref::is_pin_enabled, user->is_pin_enabled.value_or(false));
    if (!store_.contains(QLatin1String(pref::is_duress_pin_enabled.name)))
        store_.set(pref::is_duress_pin_enabled, user->is_duress_pin_enabled.value_or(false));
    // Comes last, so that whoever handles userChanged finds the store already up to date. The
    // moved-from user must not be read after this.
    setUser(std::move(user));
}

// Leaves the current user untouched if the cache is absent, empty or unreadable; it does not sign
// anyone out.
void AccountSecurity::loadUserFromCache() {
    pref::OptText cached = store_.get(pref::cached_user);
    if (!cached || cached->isEmpty()) return;
    try {
        setUser(User::fromJson(json::parseObject(*cached)));
    } catch (const std::exception&) {
    }
}

void AccountSecurity::logOut() {
    setUser(std::nullopt);
    store_.signOut();
    emit failedPinAttemptsChanged();
    // The token held in memory still goes with the request, so the backend
    // can end that session.
    api_.updateHeader(false);
    ApiClient* api = &api_;
    // The lambda is no coroutine itself; it only passes the pointer on, so nothing in the running
    // request refers to its capture.
    background_.spawn([api](CancelToken) { return tellBackendOfLogout(api); });
}

// --- PINs ------------------------------------------------------------------

QCoro::Task<> AccountSecurity::storePinHash(const char* key, QString pin) {
    // The key pointer is used again after this wait, so it must point to storage that lasts, as
    // the names in pref do. The PIN is taken by value for the same reason.
    std::optional<QString> hash = co_await pin_hash::make(pin);
    if (hash)
        store_.write(QLatin1String(key), *hash);
    else
        log::tirn(QStringLiteral("The PIN hash could not be made; the PIN is checked online"));
}

// The hash is stored only after the backend has accepted the PIN, so a refused PIN cannot open the
// lock locally. The result reports the backend's answer; failing to make the hash does not turn it
// into false.
QCoro::Task<bool> AccountSecurity::pinSet(QString pin) {
    api_.updateHeader(true);
    Fields fields = {{QStringLiteral("pin"), pin}};
    const ApiResponse reply = co_await api_.postData(QStringLiteral("api/user/pin/set"), fields);
    if (reply.statusCode != 200) co_return false;
    co_await storePinHash(pref::pin_hash_local.name, pin);
    co_return true;
}

QCoro::Task<bool> AccountSecurity::pinSetDuress(QString pin) {
    api_.updateHeader(true);
    Fields fields = {{QStringLiteral("duress_pin"), pin}};
    const ApiResponse reply =
        co_await api_.postData(QStringLiteral("api/user/pin/set-duress"), fields);
    if (reply.statusCode != 200) co_return false;
    // Kept under its own key, since the key that matches is what later tells a duress PIN from the
    // account PIN.
    co_await storePinHash(pref::duress_pin_hash_local.name, pin);
    co_return true;
}

QCoro::Task<bool> AccountSecurity::pinChange(QString oldPin, QString newPin) {
    api_.updateHeader(true);
    Fields fields = {{QStringLiteral("old_pin"), oldPin}, {QStringLiteral("new_pin"), newPin}};
    const ApiResponse reply = co_await api_.postData(QStringLiteral("api/user/pin/change"), fields);
    if (reply.statusCode != 200) co_return false;
    // Replaces the hash of the old PIN under the same key, so the next local check goes by the new
    // one.
    co_await storePinHash(pref::pin_hash_local.name, newPin);
    co_return true;
}

// The duress hash is compared first: a duress PIN equal to the account PIN
// counts as the duress PIN.
QCoro::Task<std::optional<PinCheck>> AccountSecurity::tryLocalPinVerify(QString pin) {
    dropHashesOfEarlierForms();
    if (pref::OptText duress = store_.get(pref::duress_pin_hash_local)) {
        const bool match = co_await pin_hash::matches(pin, *duress);
        if (match) co_return PinCheck{true, true};
    }
    if (pref::OptText account = store_.get(pref::pin_hash_local)) {
        const bool match = co_await pin_hash::matches(pin, *account);
        if (match) co_return PinCheck{true, false};
    }
    // Means either that no hash is stored or that none matched. A caller that needs the difference
    // has to look at the store itself, as pinVerify does.
    co_return std::nullopt;
}

// Takes the stored hashes first and the backend second. With a hash stored and the tunnel up, a
// wrong PIN fails without a request; with the tunnel down, the same PIN goes on to the backend,
// which may know a newer one. With no hash stored the backend is asked in either case.
QCoro::Task<Outcome<PinCheck>> AccountSecurity::pinVerify(QString pin) {
    // Read before the first co_await, so a connection change while the hashes are being compared
    // does not alter how this check is decided.
    const bool up = tunnelUp();
    dropHashesOfEarlierForms();
    bool checkedLocally = false;
    std::optional<PinCheck> local;
    if (store_.contains(QLatin1String(pref::pin_hash_local.name)) ||
        store_.contains(QLatin1String(pref::duress_pin_hash_local.name))) {
        local = co_await tryLocalPinVerify(pin);
        checkedLocally = true;
        if (local) co_return Outcome<PinCheck>::success(*local);
        // With the tunnel up, a PIN the stored hashes do not know is refused
        // at once, without asking the backend.
        if (up) co_return Outcome<PinCheck>::failure(kIncorrectPin);
    }

    api_.updateHeader(true);
    Fields fields = {{QStringLiteral("pin"), pin}};
    const ApiResponse reply = co_await api_.postData(QStringLiteral("api/user/pin/verify"), fields);
    if (reply.statusCode == 200) {
        std::optional<QJsonObject> data = replyData(reply.body);
        // Only a JSON true counts: a missing field, a missing `data` object or the text "true"
        // leaves this an ordinary PIN.
        const bool duress = data && data->value(QStringLiteral("is_duress")) == QJsonValue(true);
        // Storing the accepted PIN under the key that fits its kind lets the next check of it
        // succeed without the backend.
        co_await storePinHash(duress ? pref::duress_pin_hash_local.name : pref::pin_hash_local.name,
                              pin);
        co_return Outcome<PinCheck>::success(PinCheck{true, duress});
    }
    // If no hash was stored at the start, one may have been written while the request was under
    // way, so the store is looked at once more. A comparison that was already made is not
    // repeated.
    if (!checkedLocally) local = co_await tryLocalPinVerify(pin);
    if (local) co_return Outcome<PinCheck>::success(*local);
    co_return Outcome<PinCheck>::failure(kIncorrectPin);
}

// Takes the new total, not an increment; unlockWithPin works that total out.
void AccountSecurity::countFailedAttempt(qint64 count) {
    store_.set(pref::pin_failed_attempts, count);
    // On disk before the PIN is even looked at: killing the application
    // during a check must not give a free try.
    store_.waitForWrites();
    emit failedPinAttemptsChanged();
}

void AccountSecurity::lockOut() {
    log::tirn(QStringLiteral("Maximum PIN attempts exceeded: signed out"));
    // logOut comes before the erase so that the sign-out notice is started with the token still in
    // memory. The signal is sent again below because logOut sent it before the store was erased.
    logOut();
    store_.erase();
    emit failedPinAttemptsChanged();
}

// Charges the try before checking it and gives it back on success. With 3 failures stored, the
// total becomes 4; a wrong PIN then returns Incorrect with 10 - 4 = 6 tries left. With 9 stored it
// becomes 10, and a wrong PIN locks out.
QCoro::Task<PinUnlock> AccountSecurity::unlockWithPin(QString pin) {
    // Ten wrong PINs counted already (the application ended during the
    // tenth check): no further PIN is looked at.
    if (store_.get(pref::pin_failed_attempts) >= kMaxPinAttempts) {
        lockOut();
        co_return PinUnlock{PinUnlock::Result::LockedOut, 0};
    }
    const qint64 failures = store_.get(pref::pin_failed_attempts) + 1;
    countFailedAttempt(failures);
    const Outcome<PinCheck> check = co_await pinVerify(pin);
    // Tested before the plain success, because a duress PIN is also a successful check and would
    // otherwise unlock. The count needs no reset here, as the whole store is erased.
    if (check.ok() && check.value->is_duress) {
        eraseForDuress(pin);
        co_return PinUnlock{PinUnlock::Result::DuressErased, 0};
    }
    if (check.ok()) {
        // A right PIN clears the whole count, not just this try, so only wrong PINs in a row lead
        // to the lockout.
        store_.remove(QLatin1String(pref::pin_failed_attempts.name));
        emit failedPinAttemptsChanged();
        co_return PinUnlock{PinUnlock::Result::Unlocked, kMaxPinAttempts};
    }
    if (failures >= kMaxPinAttempts) {
        lockOut();
        co_return PinUnlock{PinUnlock::Result::LockedOut, 0};
    }
    co_return PinUnlock{PinUnlock::Result::Incorrect, int(kMaxPinAttempts - failures)};
}

// The duress PIN: everything of the account goes from this machine at once,
// whether or not the backend can be reached; the deletion is kept (sealed)
// until the backend confirms it.
void AccountSecurity::eraseForDuress(const QString& duressPin) {
    // Both sources of the token must be read before the erase and the header update below, which
    // clear them. The client's copy serves when the store has none.
    QString token = store_.get(pref::bearer_token).value_or(QString());
    if (token.isEmpty()) token = api_.token().value_or(QString());
    setUser(std::nullopt);
    store_.erase();
    // Written after the erase, which would otherwise take it along. Without a token the backend
    // could not be told whose account is meant, so nothing is queued.
    if (!token.isEmpty())
        store_.set(pref::pending_account_deletion,
                   compact(QJsonObject{{"token", token}, {"duress_pin", duressPin}}));
    // The erase and the queued request are waited for before anything is announced or sent, so
    // ending the application from here on loses neither.
    store_.waitForWrites();
    api_.updateHeader(true);  // the token held in memory goes too
    emit failedPinAttemptsChanged();
    emit deletionPendingChanged();
    // Nothing is logged about it: the log must not tell anyone that the
    // duress PIN was used.
    if (deletionPending()) {
        scheduleDeletionRetry();
        background_.spawn([this](CancelToken c) { return retryPendingDeletion(c); });
    }
}

void AccountSecurity::scheduleDeletionRetry() {
    // Calling start on a running QTimer begins its interval anew, so without this test repeated
    // calls could keep pushing the next try back.
    if (!deletionRetry_.isActive()) deletionRetry_.start();
}

// Drops the bool of sendPendingDeletion to give background_ a task without a result; the outcome
// is already reflected in the store and the timer.
QCoro::Task<> AccountSecurity::retryPendingDeletion(CancelToken cancel) {
    co_await sendPendingDeletion(std::move(cancel));
}

QCoro::Task<bool> AccountSecurity::sendPendingDeletion(CancelToken cancel) {
    const pref::OptText queued = store_.get(pref::pending_account_deletion);
    if (!queued) co_return true;
    // One request at a time: a second caller gets false, since the deletion is still waiting for
    // its answer.
    if (sendingDeletion_) co_return false;
    QJsonObject request;
    try {
        request = json::parseObject(*queued);
    } catch (const json::FormatError&) {
    }
    const QString token = request.value(QStringLiteral("token")).toString();
    const QString pin = request.value(QStringLiteral("duress_pin")).toString();
    // An entry that cannot be parsed, or lacks either value, could not be sent on a later try
    // either, so it is removed instead of being retried without end.
    if (token.isEmpty() || pin.isEmpty()) {
        store_.remove(QLatin1String(pref::pending_account_deletion.name));
        emit deletionPendingChanged();
        co_return true;
    }
    sendingDeletion_ = true;
    Fields fields = {{QStringLiteral("duress_pin"), pin}};
    // Uses the token from the queued entry, because the erase has already taken the one the client
    // would normally send.
    const ApiResponse reply =
        co_await api_.postDataAs(token, QStringLiteral("api/user/delete-account"), fields);
    // Returns before touching any member. The entry stays in the store, where the constructor
    // finds it at the next start.
    if (cancel.isCancelled()) co_return false;
    sendingDeletion_ = false;
    if (reply.statusCode != 200 && worthRetrying(reply.statusCode)) {
        scheduleDeletionRetry();
        co_return false;
    }
    // Confirmed, or refused for good (the token or the PIN no longer
    // valid): either way nothing more can be done, and nothing is logged.
    if (store_.get(pref::pending_account_deletion) == queued)
        store_.remove(QLatin1String(pref::pending_account_deletion.name));
    if (!deletionPending()) deletionRetry_.stop();
    emit deletionPendingChanged();
    co_return true;
}

// --- Recovery phrase -------------------------------------------------------

QCoro::Task<Outcome<QJsonObject>> AccountSecurity::verifyRecoveryPhrase(QString username,
                                                                        QString phrase) {
    // One message for a refused phrase and for a 200 without usable data, so the user sees the
    // same text in both cases.
    static const QString invalid = QStringLiteral("Invalid recovery phrase");
    Fields fields = {{QStringLiteral("username"), username},
                     {QStringLiteral("recovery_phrase"), phrase}};
    const ApiResponse reply =
        co_await api_.postData(QStringLiteral("api/password/verify-phrase"), fields);
    if (reply.statusCode != 200) co_return Outcome<QJsonObject>::failure(invalid);
    std::optional<QJsonObject> data = replyData(reply.body);
    if (!data) co_return Outcome<QJsonObject>::failure(invalid);
    co_return Outcome<QJsonObject>::success(*data);
}

QCoro::Task<bool> AccountSecurity::resetPasswordWithPhrase(QString password, QString confirmation,
                                                           QString resetToken,
                                                           std::optional<QString> code,
                                                           QString username) {
    Fields fields = {{QStringLiteral("username"), username},
                     {QStringLiteral("reset_token"), resetToken},
                     {QStringLiteral("password"), password},
                     {QStringLiteral("password_confirmation"), confirmation}};
    // The field is left out, not sent empty, when there is no code.
    if (code && !code->isEmpty()) fields.append({QStringLiteral("totp_code"), *code});
    const ApiResponse reply =
        co_await api_.postData(QStringLiteral("api/password/reset-with-phrase"), fields);
    co_return reply.statusCode == 200;
}

bool AccountSecurity::saveRecoveryPhraseFile(const QString& phrase, const QString& path) const {
    return writeRecoveryPhraseFile(phrase, path);
}

// --- Two-factor authentication ---------------------------------------------

QCoro::Task<Outcome<QJsonObject>> AccountSecurity::setup2fa() {
    static const QString failed = QStringLiteral("Failed to setup 2FA");
    api_.updateHeader(true);
    const Fields none;
    const ApiResponse reply = co_await api_.postData(QStringLiteral("api/user/2fa/setup"), none);
    // As with the recovery phrase, a 200 without a `data` object is a failure: the caller needs
    // its contents to go on.
    if (reply.statusCode != 200) co_return Outcome<QJsonObject>::failure(failed);
    std::optional<QJsonObject> data = replyData(reply.body);
    if (!data) co_return Outcome<QJsonObject>::failure(failed);
    co_return Outcome<QJsonObject>::success(*data);
}

QCoro::Task<bool> AccountSecurity::verify2fa(QString code) {
    api_.updateHeader(true);
    Fields fields = {{QStringLiteral("code"), code}};
    const ApiResponse reply = co_await api_.postData(QStringLiteral("api/user/2fa/verify"), fields);
    co_return reply.statusCode == 200;
}

// Sends the wanted state, not a request to flip it, so repeating the call asks for the same thing.
QCoro::Task<bool> AccountSecurity::toggle2fa(bool enabled) {
    api_.updateHeader(true);
    Fields fields = {{QStringLiteral("enabled"), enabled}};
    const ApiResponse reply = co_await api_.postData(QStringLiteral("api/user/2fa/toggle"), fields);
    co_return reply.statusCode == 200;
}

// --- Deletion and the user name --------------------------------------------

QCoro::Task<Outcome<Done>> AccountSecurity::deleteAccount(QString duressPin) {
    Fields fields = {{QStringLiteral("duress_pin"), duressPin}};
    const ApiResponse reply =
        co_await api_.postData(QStringLiteral("api/user/delete-account"), fields);
    if (reply.statusCode != 200) {
        log::tirn(QStringLiteral("Error deleting account: %1").arg(reply.statusCode));
        co_return Outcome<Done>::failure(
            QStringLiteral("Failed to delete account: %1").arg(reply.statusCode));
    }
    // Local state changes only after a 200, so a failed deletion leaves the user signed in and
    // able to try again. Unlike eraseForDuress, this queues nothing.
    setUser(std::nullopt);
    store_.set(pref::bearer_token, QString());
    co_return Outcome<Done>::success({});
}

QCoro::Task<Outcome<QString>> AccountSecurity::revealUsername(QString password) {
    api_.updateHeader(true);
    Fields fields = {{QStringLiteral("password"), password}};
    const ApiResponse reply =
        co_await api_.postData(QStringLiteral("api/user/verify-password"), fields);
    switch (reply.statusCode) {
        case 429:
            co_return Outcome<QString>::failure(
                QStringLiteral("Too many attempts. Try again in a minute."));
        case 503:
            co_return Outcome<QString>::failure(
                QStringLiteral("No internet connection. Please try again."));
        // The braces give the case its own scope; without them the jump to default would cross the
        // initialisation of these variables, which C++ does not allow.
        case 200: {
            std::optional<QJsonObject> data = replyData(reply.body);
            const QString name =
                data ? data->value(QStringLiteral("username")).toString() : QString();
            // toString gives an empty string for a missing or non-text value, so this one test
            // also covers a reply without `data`.
            if (name.isEmpty())
                co_return Outcome<QString>::failure(QStringLiteral("Username not available."));
            co_return Outcome<QString>::success(name);
        }
        default:
            co_return Outcome<QString>::failure(QStringLiteral("Incorrect password."));
    }
}

}  // namespace tirn
