/*
 * Takes an account deletion from the typed entry to the server's reply. request() checks the entry
 * and keeps it, confirm() moves it into a coroutine, and run() sends it and acts on the answer.
 * Between the first two, the request lives in pending_ and the two kept secrets. confirm() opens
 * account().skipPin() before the request goes out, and run() closes it once the reply is handled,
 * whether the deletion worked or not.
 */
#include "view/forms/account_deletion_form.h"

#include "controller/account_security.h"
#include "controller/pref.h"
#include "data/api/api_client.h"
#include "utils/app_settings.h"
#include "view/widgets/my_snake_bar.h"

namespace tirn {

AccountDeletionForm::AccountDeletionForm(QObject* parent) : FormBase(parent) {
    if (ready())
        connect(&account(), &AccountSecurity::userChanged, this, &AccountDeletionForm::changed);
}

bool AccountDeletionForm::signedIn() const {
    return ready() && !store().get(pref::bearer_token).value_or(QString()).isEmpty();
}

// Either source is enough: the stored flag, or the user once one is loaded. duressMode() also
// depends on this, so a mode left on stops counting when both say no.
bool AccountDeletionForm::duressKnown() const {
    if (!ready()) return false;
    const std::optional<User>& user = account().user();
    return store().get(pref::is_duress_pin_set) || (user && user->has_duress_pin.value_or(false));
}

bool AccountDeletionForm::guest() const {
    // The two branches differ in type, so the conditional yields a temporary optional, which the
    // const reference keeps alive until the function returns.
    const std::optional<User>& user = ready() ? account().user() : std::nullopt;
    return user && user->login_mode.value_or(QString()) == QLatin1String("guest");
}

QString AccountDeletionForm::deletionPage() const {
    return AppSettings::instance().accountDeletionPage();
}

void AccountDeletionForm::toggleMode() {
    if (busy() || !duressKnown()) return;
    duressMode_ = !duressMode_;
    emit changed();
    emit clearEntries();
}

void AccountDeletionForm::request(const QString& password, const QString& duressPin) {
    static const QString validation = QStringLiteral("Validation");
    if (busy()) return;
    if (duressMode()) {
        // Only the length is checked here; whether the PIN is right is for the server to say.
        if (duressPin.size() != 6) {
            snakeBar().showSnakeBar(validation, QStringLiteral("Enter your 6-digit duress PIN."));
            return;
        }
    } else if (password.isEmpty() && !guest()) {
        snakeBar().showSnakeBar(validation, QStringLiteral("Enter your account password."));
        return;
    }
    password_ = password;
    duressPin_ = duressPin;
    pending_ = true;
    emit confirmationNeeded();
}

void AccountDeletionForm::confirm() {
    if (!pending_ || busy()) return;
    // Cleared first, so a second confirm() without a new request() does nothing.
    pending_ = false;
    const bool byDuressPin = duressMode();
    const QString secret = byDuressPin ? duressPin_ : password_;
    password_.clear();
    duressPin_.clear();
    setBusy(true);
    account().skipPin()->open();
    scope_.spawn(
        [this, byDuressPin, secret](CancelToken c) { return run(byDuressPin, secret, c); });
}

QCoro::Task<> AccountDeletionForm::run(bool byDuressPin, QString secret, CancelToken cancel) {
    // At most one field goes out: a guest with an empty password sends none, since request() lets
    // that through.
    Fields fields;
    if (byDuressPin)
        fields.append({QStringLiteral("duress_pin"), secret});
    else if (!secret.isEmpty())
        fields.append({QStringLiteral("password"), secret});
    api().updateHeader(true);
    const ApiResponse reply =
        co_await api().postData(QStringLiteral("api/user/delete-account"), fields);
    if (cancel.isCancelled()) co_return;
    if (reply.statusCode == 200) {
        account().setUser(std::nullopt);
        store().set(pref::bearer_token, QString());
        account().logOut();
        // The erase comes after the token is emptied, so that entry goes with the rest of the
        // store.
        store().erase();
        account().skipPin()->closeNow();
        setBusy(false);
        snakeBar().showSnakeBar(QStringLiteral("Account Deleted"),
                                QStringLiteral("Your account has been permanently deleted."));
        emit deleted();
        co_return;
    }
    // The backend's own words when it gave some; the client's fallbacks
    // for a reply without a message say nothing useful.
    QString failure = reply.body;
    // Both must match: a 503 that carries a message of the backend's own is shown in those words
    // instead.
    if (reply.statusCode == 503 && reply.body == QLatin1String(kConnectionFailed))
        failure =
            QStringLiteral("Unable to delete account. Please check your connection and try again.");
    else if (failure.isEmpty() || failure == QLatin1String("Error occurred") ||
             failure == QLatin1String("Validation error"))
        failure = byDuressPin ? QStringLiteral("Incorrect duress PIN or unable to delete account.")
                              : QStringLiteral("Incorrect password or unable to delete account.");
    setBusy(false);
    account().skipPin()->close();
    snakeBar().showErrorSnakeBar(QStringLiteral("Deletion Failed"), failure);
    emit clearPin();
}

}  // namespace tirn
