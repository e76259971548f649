/*
 * Checks the PIN typed on the lock screen and turns the outcome into a signal for it. The form
 * opens account().skipPin() when made and closes it at most once, in run() after an unlock or else
 * in the destructor; holdingLock_ remembers whether that is still due.
 */
#include "view/forms/pin_lock_form.h"

#include "controller/account_security.h"
#include "view/widgets/my_snake_bar.h"

namespace tirn {

PinLockForm::PinLockForm(QObject* parent) : FormBase(parent) {
    if (!ready()) return;
    // The lock itself must not be raised again while it shows.
    account().skipPin()->open();
    holdingLock_ = true;
}

PinLockForm::~PinLockForm() {
    if (holdingLock_ && ready()) account().skipPin()->close();
}

void PinLockForm::enter(const QString& pin) {
    if (busy() || pin.size() != 6) return;
    setBusy(true);
    scope_.spawn([this, pin](CancelToken c) { return run(pin, c); });
}

void PinLockForm::useUsername() {
    emit signedOut();
}

QCoro::Task<> PinLockForm::run(QString pin, CancelToken cancel) {
    const PinUnlock outcome = co_await account().unlockWithPin(pin);
    if (cancel.isCancelled()) co_return;
    setBusy(false);
    switch (outcome.result) {
        case PinUnlock::Result::Unlocked: {
            // The refresh is a task of its own, so the unlock does not wait for it, and it
            // captures the controller rather than the form.
            AccountSecurity* security = &account();
            scope_.spawn([security](CancelToken) { return security->getUsers(); });
            // The focus coming back right after the unlock raises no lock.
            account().skipPin()->close();
            // Cleared before the signal, so the destructor does not close it a second time.
            holdingLock_ = false;
            emit unlocked();
            break;
        }
        case PinUnlock::Result::Incorrect:
            snakeBar().showSnakeBar(QStringLiteral("Incorrect PIN"),
                                    QStringLiteral("Please try again. %1 attempts remaining.")
                                        .arg(outcome.attemptsLeft));
            emit rejected();
            break;
        // The form still holds skipPin() open here and lets go when it is destroyed.
        case PinUnlock::Result::LockedOut:
            snakeBar().showSnakeBar(
                QStringLiteral("Locked Out"),
                QStringLiteral("Maximum PIN attempts exceeded. Please log in again."));
            emit signedOut();
            break;
        case PinUnlock::Result::DuressErased:
            snakeBar().showSnakeBar(QStringLiteral("Account Deleted"),
                                    QStringLiteral("Your account has been permanently deleted."));
            emit signedOut();
            break;
    }
}

}  // namespace tirn
