/*
 * Signs a user in: signIn() checks the two texts and starts run(), which asks for the data
 * consent, sends the login, stores the user from the reply, reloads it and emits signedIn(). Busy
 * is held from the consent question to the end. takeSignedInUser() is also used by the
 * registration, so both leave the same current user and cached copy behind.
 */
#include "view/forms/sign_in_form.h"

#include <QJsonDocument>

#include "controller/account_security.h"
#include "controller/auth_controller.h"
#include "controller/pref.h"
#include "controller/vpn_data_consent.h"
#include "model/register_model.h"
#include "view/widgets/my_snake_bar.h"

namespace tirn {

void takeSignedInUser(AccountSecurity& account, PreferenceStore& store, const QString& reply) {
    try {
        const RegisterModel model = registerModelFromJson(reply);
        if (!model.data || !model.data->user) return;
        // The current user is set first, then the cached copy, which holds only the user's own
        // JSON and not the whole reply.
        account.setUser(model.data->user);
        store.set(pref::cached_user,
                  QString::fromUtf8(
                      QJsonDocument(model.data->user->toJson()).toJson(QJsonDocument::Compact)));
    } catch (const std::exception&) {
    }
}

SignInForm::SignInForm(QObject* parent) : FormBase(parent) {
    if (ready()) connect(&auth(), &AuthController::isLoadingChanged, this, &FormBase::busyChanged);
}

bool SignInForm::busy() const {
    return FormBase::busy() || (ready() && auth().isLoading());
}

void SignInForm::signIn(const QString& username, const QString& password) {
    static const QString title = QStringLiteral("Sign In");
    if (username.trimmed().isEmpty()) {
        snakeBar().showSnakeBar(title, QStringLiteral("Enter your username!"));
        return;
    }
    // Not trimmed, unlike the username: spaces are part of a password and are sent as typed.
    if (password.isEmpty()) {
        snakeBar().showSnakeBar(title, QStringLiteral("Enter your password!"));
        return;
    }
    if (busy()) return;
    // Both texts are copied into the task, which outlives this call's references.
    scope_.spawn([this, username, password](CancelToken c) { return run(username, password, c); });
}

QCoro::Task<> SignInForm::run(QString username, QString password, CancelToken cancel) {
    static const QString title = QStringLiteral("Sign In");
    // Busy from here: a second press while the question is open does nothing.
    setBusy(true);
    if (!consent().hasConsent()) {
        const bool agreed = co_await consent().ensureConsent();
        if (cancel.isCancelled()) co_return;
        if (!agreed) {
            setBusy(false);
            co_return;
        }
    }
    ResponseModel result;
    try {
        result = co_await auth().login(username.trimmed(), password);
    } catch (const std::exception&) {
        if (cancel.isCancelled()) co_return;
        setBusy(false);
        snakeBar().showSnakeBar(title, QStringLiteral("Something went wrong!"));
        auth().updateError();
        co_return;
    }
    if (cancel.isCancelled()) co_return;
    if (!result.isSuccess) {
        setBusy(false);
        snakeBar().showSnakeBar(title, result.message.value_or(QString()));
        co_return;
    }
    takeSignedInUser(account(), store(), result.message.value_or(QString()));
    co_await account().getUsers();
    if (cancel.isCancelled()) co_return;
    setBusy(false);
    // The PIN key is read last, after the reload has been waited for.
    emit signedIn(store().get(pref::is_pin_set));
}

}  // namespace tirn
