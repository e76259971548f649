/*
 * Walks a password reset through its steps, with the server checking the phrase and later taking
 * the new password. runVerify() fills username_, resetToken_ and requiresTwoFactor_, enterCode()
 * adds code_, and runReset() sends what they hold together with the password. The busy flag spans
 * each request, and verify() and resetPassword() refuse to start another meanwhile. After an await
 * the coroutines look at the cancel token before touching the form.
 */
#include "view/forms/password_reset_form.h"

#include <QJsonObject>

#include "controller/account_security.h"
#include "view/widgets/my_snake_bar.h"

namespace tirn {

namespace {
const QString kValidation = QStringLiteral("Validation");
const QString kError = QStringLiteral("Error");
}  // namespace

PasswordResetForm::PasswordResetForm(QObject* parent) : FormBase(parent) {}

void PasswordResetForm::setStep(int step) {
    step_ = step;
    emit stepChanged();
}

// Step 1 is used only for accounts with two-factor on, so from step 2 the way back is 1 for them
// and 0 for the others.
void PasswordResetForm::back() {
    if (step_ == 0)
        emit closeRequested();
    else if (step_ == 2 && requiresTwoFactor_)
        setStep(1);
    else
        setStep(0);
}

void PasswordResetForm::verify(const QString& username, const QString& phrase) {
    if (busy()) return;
    if (username.trimmed().isEmpty()) {
        snakeBar().showSnakeBar(kValidation, QStringLiteral("Enter your username."));
        return;
    }
    // Counted after trimming, so spaces pasted around the phrase do not matter; runVerify() gets
    // the trimmed text too.
    if (phrase.trimmed().size() != kPhraseLength) {
        snakeBar().showSnakeBar(kValidation,
                                QStringLiteral("Enter your 12-character recovery phrase."));
        return;
    }
    setBusy(true);
    scope_.spawn([this, username, phrase](CancelToken c) {
        return runVerify(username.trimmed(), phrase.trimmed(), c);
    });
}

QCoro::Task<> PasswordResetForm::runVerify(QString username, QString phrase, CancelToken cancel) {
    const Outcome<QJsonObject> reply = co_await account().verifyRecoveryPhrase(username, phrase);
    if (cancel.isCancelled()) co_return;
    setBusy(false);
    // A failed call and a reply without a reset_token both end as an empty token and share one
    // message. Past that check reply.value is known to be set.
    const QString token =
        reply.ok() ? reply.value->value(QStringLiteral("reset_token")).toString() : QString();
    if (token.isEmpty()) {
        snakeBar().showErrorSnakeBar(kError,
                                     QStringLiteral("Invalid username or recovery phrase."));
        co_return;
    }
    username_ = username;
    resetToken_ = token;
    // A missing or non-boolean requires_2fa counts as false.
    requiresTwoFactor_ = reply.value->value(QStringLiteral("requires_2fa")) == QJsonValue(true);
    // A code from an earlier pass must not go out with the new token.
    code_.clear();
    setStep(requiresTwoFactor_ ? 1 : 2);
}

// The code is only kept here; a wrong one shows up when runReset() sends it.
void PasswordResetForm::enterCode(const QString& code) {
    if (code.size() != 6) {
        snakeBar().showSnakeBar(kValidation, QStringLiteral("Enter the 6-digit 2FA code."));
        return;
    }
    code_ = code;
    setStep(2);
}

void PasswordResetForm::resetPassword(const QString& password, const QString& confirmation) {
    if (busy()) return;
    if (password.size() < 6) {
        snakeBar().showSnakeBar(kValidation,
                                QStringLiteral("Password must be at least 6 characters."));
        return;
    }
    if (password != confirmation) {
        snakeBar().showSnakeBar(kValidation, QStringLiteral("Passwords do not match."));
        return;
    }
    setBusy(true);
    scope_.spawn([this, password, confirmation](CancelToken c) {
        return runReset(password, confirmation, c);
    });
}

QCoro::Task<> PasswordResetForm::runReset(QString password, QString confirmation,
                                          CancelToken cancel) {
    // With two-factor off no code is passed at all, rather than an empty one.
    const std::optional<QString> code =
        requiresTwoFactor_ ? std::optional<QString>(code_) : std::nullopt;
    bool reset = false;
    try {
        reset = co_await account().resetPasswordWithPhrase(password, confirmation, resetToken_,
                                                           code, username_);
    } catch (const std::exception&) {
        if (cancel.isCancelled()) co_return;
        setBusy(false);
        snakeBar().showErrorSnakeBar(kError, QStringLiteral("Something went wrong. Try again."));
        co_return;
    }
    if (cancel.isCancelled()) co_return;
    setBusy(false);
    // The token stays, so the user can retry or go back to the code.
    if (!reset) {
        snakeBar().showErrorSnakeBar(
            kError, QStringLiteral("Could not reset password. Check your 2FA code and try again."));
        co_return;
    }
    resetToken_.clear();
    snakeBar().showSuccessSnakeBar(
        QStringLiteral("Success"),
        QStringLiteral("Password reset successfully. You can now login."));
    emit done();
}

}  // namespace tirn
