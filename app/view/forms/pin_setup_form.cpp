/*
 * Takes a six-character PIN twice and has the account security save it. The first entry goes into
 * first_ and moves phase_ from 0 to 1; the second must equal it, with the warning acknowledged,
 * before save() runs as a task on scope_. A mismatch starts again at phase 0, while a missing
 * acknowledgement or a failed save stays in phase 1, so the same PIN can be confirmed once more.
 */
#include "view/forms/pin_setup_form.h"

#include "controller/account_security.h"
#include "controller/pref.h"
#include "view/widgets/my_snake_bar.h"

namespace tirn {

PinSetupForm::PinSetupForm(QObject* parent) : FormBase(parent) {}

void PinSetupForm::setAcknowledged(bool on) {
    if (acknowledged_ == on) return;
    acknowledged_ = on;
    emit phaseChanged();
}

void PinSetupForm::restart() {
    first_.clear();
    phase_ = 0;
    acknowledged_ = false;
    emit phaseChanged();
    emit clearEntry();
}

void PinSetupForm::enter(const QString& pin) {
    // An entry of another length, or one typed while a save runs, is dropped without a message.
    if (busy() || pin.size() != 6) return;
    if (phase_ == 0) {
        first_ = pin;
        phase_ = 1;
        emit phaseChanged();
        emit clearEntry();
        return;
    }
    if (!acknowledged_) {
        snakeBar().showErrorSnakeBar(
            QStringLiteral("Acknowledgment Required"),
            QStringLiteral("You must acknowledge the PIN security warning before proceeding."));
        emit clearEntry();
        return;
    }
    if (pin != first_) {
        snakeBar().showSnakeBar(QStringLiteral("PIN Mismatch"),
                                QStringLiteral("PINs do not match. Please try again."));
        restart();
        return;
    }
    setBusy(true);
    scope_.spawn([this, pin](CancelToken c) { return save(pin, c); });
}

QCoro::Task<> PinSetupForm::save(QString pin, CancelToken cancel) {
    const bool set = co_await account().pinSet(pin);
    if (cancel.isCancelled()) co_return;
    setBusy(false);
    if (!set) {
        snakeBar().showErrorSnakeBar(QStringLiteral("Error"),
                                     QStringLiteral("Could not save PIN. Try again."));
        emit clearEntry();
        co_return;
    }
    // The two keys change only after the PIN itself was saved.
    store().set(pref::is_pin_set, true);
    store().set(pref::is_pin_enabled, true);
    // The recovery phrase screen or the main frame opens now: no re-lock
    // while the window settles.
    account().skipPin()->open();
    account().skipPin()->close();
    emit saved();
}

}  // namespace tirn
