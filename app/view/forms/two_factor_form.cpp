/*
 * Fetches a new two-factor secret, offers it as text and QR code, and checks the first code
 * against the backend. start() opens the skip-PIN window and runs runSetup(); verify() runs
 * runVerify(), which closes the window on success. holdingLock_ says whether this form still has
 * to close it, so the destructor does so only when no code was accepted.
 */
#include "view/forms/two_factor_form.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>

#include "controller/account_security.h"
#include "view/qr_image_provider.h"
#include "view/widgets/my_snake_bar.h"

namespace tirn {

TwoFactorForm::TwoFactorForm(QObject* parent) : FormBase(parent) {}

TwoFactorForm::~TwoFactorForm() {
    if (holdingLock_ && ready()) account().skipPin()->close();
}

QString TwoFactorForm::qrSource() const {
    return QrImageProvider::sourceFor(otpauthUrl_);
}

void TwoFactorForm::start() {
    if (!ready() || loading_) return;
    // A retry calls start() again with the window already open; opening it once keeps it matched
    // with the single close.
    if (!holdingLock_) account().skipPin()->open();
    holdingLock_ = true;
    loading_ = true;
    error_.clear();
    emit changed();
    scope_.spawn([this](CancelToken c) { return runSetup(c); });
}

QCoro::Task<> TwoFactorForm::runSetup(CancelToken cancel) {
    const Outcome<QJsonObject> setup = co_await account().setup2fa();
    if (cancel.isCancelled()) co_return;
    loading_ = false;
    if (setup.ok()) {
        secret_ = setup.value->value(QStringLiteral("secret")).toString();
        otpauthUrl_ = setup.value->value(QStringLiteral("otpauth_url")).toString();
    }
    // A successful reply without a secret counts as a failure too, since there would be nothing to
    // enter in the authenticator.
    if (!setup.ok() || secret_.isEmpty())
        error_ = QStringLiteral("Failed to setup 2FA. Please try again.");
    emit changed();
}

void TwoFactorForm::copySecret() {
    if (secret_.isEmpty()) return;
    QGuiApplication::clipboard()->setText(secret_);
    snakeBar().showSuccessSnakeBar(QStringLiteral("Copied"), QStringLiteral("Secret key copied."));
}

void TwoFactorForm::verify(const QString& code) {
    if (busy() || code.size() != 6) return;
    setBusy(true);
    scope_.spawn([this, code](CancelToken c) { return runVerify(code, c); });
}

QCoro::Task<> TwoFactorForm::runVerify(QString code, CancelToken cancel) {
    const bool verified = co_await account().verify2fa(code);
    if (cancel.isCancelled()) co_return;
    if (!verified) {
        // The window stays open after a wrong code, so the user can go back to the authenticator
        // for another.
        setBusy(false);
        emit clearEntry();
        snakeBar().showErrorSnakeBar(
            QStringLiteral("Invalid Code"),
            QStringLiteral("The code you entered is incorrect. Try again."));
        co_return;
    }
    account().skipPin()->close();
    // Cleared before the next wait: if the form is destroyed during the reload, the destructor
    // must not close the window again.
    holdingLock_ = false;
    co_await account().getUsers();
    if (cancel.isCancelled()) co_return;
    setBusy(false);
    snakeBar().showSuccessSnakeBar(QStringLiteral("2FA Enabled"),
                                   QStringLiteral("2FA has been set up successfully."));
    emit enabled();
}

}  // namespace tirn
