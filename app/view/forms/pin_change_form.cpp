/*
 * Drives the two PIN-changing screens and the screen that leads to them. In PinChangeForm, enter()
 * is called once per step: the first PIN goes to checkCurrent() and is kept in current_, the
 * second waits in fresh_, and the third must match it before the change is sent. setStep() is the
 * one place that moves between steps, telling the screen to reread its texts and clear its entry.
 * PinChoiceForm reloads the user and closes its screen when neither the user nor the store knows
 * of a PIN.
 */
#include "view/forms/pin_change_form.h"

#include "controller/account_security.h"
#include "controller/pref.h"
#include "view/widgets/my_snake_bar.h"

namespace tirn {

namespace {

struct StepTexts {
    const char* title;
    const char* text;
};

// [duress][step]
constexpr StepTexts kSteps[2][3] = {
    {{"Verify Current PIN", "Enter your current PIN to continue"},
     {"Enter New PIN", "Create a new 6-digit PIN"},
     {"Confirm New PIN", "Re-enter your new PIN to confirm"}},
    {{"Enter Current PIN", "Enter your current app PIN to authenticate"},
     {"Enter New Duress PIN", "Create a new 6-digit Duress PIN"},
     {"Confirm New Duress PIN", "Re-enter your new Duress PIN to confirm"}},
};

const QString kMismatchTitle = QStringLiteral("PIN Mismatch");
const QString kMismatchText = QStringLiteral("PINs do not match. Please try again.");

}  // namespace

PinChangeForm::PinChangeForm(QObject* parent) : FormBase(parent) {}

void PinChangeForm::setDuress(bool duress) {
    if (duress_ == duress) return;
    duress_ = duress;
    emit textsChanged();
}

void PinChangeForm::setAcknowledged(bool on) {
    if (acknowledged_ == on) return;
    acknowledged_ = on;
    emit textsChanged();
}

// Coming to step 2 drops an earlier acknowledgment, so after a mismatch the user has to accept the
// warning again. The entry is cleared on each move, even one to the same step.
void PinChangeForm::setStep(int step) {
    step_ = step;
    if (step == 2) acknowledged_ = false;
    emit textsChanged();
    emit clearEntry();
}

QString PinChangeForm::screenTitle() const {
    return duress_ ? QStringLiteral("Change Duress PIN") : QStringLiteral("Change PIN");
}
QString PinChangeForm::stepTitle() const {
    // False and true index the table as 0 and 1: a duress change at step 1 reads kSteps[1][1],
    // "Enter New Duress PIN". step_ has to stay within 0 to 2.
    return QString::fromUtf8(kSteps[duress_][step_].title);
}
QString PinChangeForm::stepText() const {
    return QString::fromUtf8(kSteps[duress_][step_].text);
}
QString PinChangeForm::warningTitle() const {
    return duress_ ? QStringLiteral("CRITICAL WARNING") : QStringLiteral("Critical Warning");
}
QString PinChangeForm::warningText() const {
    return duress_ ? QStringLiteral(
                         "If the Duress PIN is ever used, a single entry will "
                         "permanently delete your account from the server. Once "
                         "deleted, the account and all associated data cannot be "
                         "recovered.")
                   : QStringLiteral(
                         "If you forget your APP PIN or exceed the maximum number of "
                         "incorrect PIN attempts, your account will be permanently "
                         "deleted from the server. Once deleted, the account and all "
                         "associated data cannot be recovered.");
}
QString PinChangeForm::acknowledgeText() const {
    return duress_ ? QStringLiteral(
                         "I understand that using my Duress PIN will permanently "
                         "delete my account and all data.")
                   : QStringLiteral(
                         "I understand that forgetting my PIN will result in "
                         "permanent account deletion.");
}

// From step 1 this leads to entering the current PIN again. It is refused while busy, since the
// running check or save may move the step itself.
void PinChangeForm::back() {
    if (busy()) return;
    if (step_ == 0)
        emit finished(false);
    else
        setStep(step_ - 1);
}

// Acts on exactly six characters and silently ignores other lengths; what the PIN is taken for
// depends on the step.
void PinChangeForm::enter(const QString& pin) {
    if (busy() || pin.size() != 6) return;
    if (step_ == 0) {
        setBusy(true);
        scope_.spawn([this, pin](CancelToken c) { return checkCurrent(pin, c); });
        return;
    }
    if (step_ == 1) {
        fresh_ = pin;
        setStep(2);
        return;
    }
    // Tested before the PINs are compared, and the step stays, so the user only retypes the
    // confirmation.
    if (!acknowledged_) {
        snakeBar().showErrorSnakeBar(
            QStringLiteral("Acknowledgment Required"),
            duress_
                ? QStringLiteral("You must acknowledge the Duress PIN warning before proceeding.")
                : QStringLiteral(
                      "You must acknowledge the PIN security warning before proceeding."));
        emit clearEntry();
        return;
    }
    // The account PIN's mismatch is caught here, without a request. For the duress PIN save()
    // compares, after its own check of the entry.
    if (!duress_ && pin != fresh_) {
        snakeBar().showSnakeBar(kMismatchTitle, kMismatchText);
        setStep(1);
        return;
    }
    setBusy(true);
    scope_.spawn([this, pin](CancelToken c) { return save(pin, c); });
}

QCoro::Task<> PinChangeForm::checkCurrent(QString pin, CancelToken cancel) {
    const Outcome<PinCheck> check = co_await account().pinVerify(pin);
    if (cancel.isCancelled()) co_return;
    setBusy(false);
    if (!check.ok()) {
        snakeBar().showSnakeBar(
            QStringLiteral("Incorrect PIN"),
            QStringLiteral("The PIN you entered is incorrect. Please try again."));
        emit clearEntry();
        co_return;
    }
    // The check also succeeds for the duress PIN, so success alone does not prove that the account
    // PIN was typed.
    if (check.value->is_duress) {
        snakeBar().showSnakeBar(QStringLiteral("Invalid"),
                                QStringLiteral("Enter your main app PIN, not Duress PIN."));
        emit clearEntry();
        co_return;
    }
    // pinChange() needs the old PIN along with the new one, so it is kept until save().
    current_ = pin;
    setStep(1);
}

// Takes the confirming entry along one of two paths. The account PIN is replaced with pinChange(),
// and a failure leaves the user on step 2. The duress PIN is first checked against the account
// PIN, then against fresh_, then set, and a failure at one of these goes back to step 1.
QCoro::Task<> PinChangeForm::save(QString pin, CancelToken cancel) {
    if (!duress_) {
        const bool changed = co_await account().pinChange(current_, pin);
        if (cancel.isCancelled()) co_return;
        setBusy(false);
        if (!changed) {
            snakeBar().showErrorSnakeBar(QStringLiteral("Error"),
                                         QStringLiteral("Could not change PIN. Try again."));
            emit clearEntry();
            co_return;
        }
        snakeBar().showSnakeBar(QStringLiteral("Success"),
                                QStringLiteral("Your PIN has been changed successfully."));
        emit finished(true);
        co_return;
    }
    // A duress PIN the backend or the stored hashes know as the account PIN
    // is refused.
    const Outcome<PinCheck> check = co_await account().pinVerify(pin);
    if (cancel.isCancelled()) co_return;
    // A PIN recognised as the duress PIN is let through, so entering the present duress PIN again
    // is not refused here.
    if (check.ok() && !check.value->is_duress) {
        setBusy(false);
        snakeBar().showErrorSnakeBar(QStringLiteral("Invalid Duress PIN"),
                                     QStringLiteral("Duress PIN cannot be the same as your "
                                                    "regular PIN. Please choose a different PIN."));
        setStep(1);
        co_return;
    }
    if (pin != fresh_) {
        setBusy(false);
        snakeBar().showSnakeBar(kMismatchTitle, kMismatchText);
        setStep(1);
        co_return;
    }
    const bool set = co_await account().pinSetDuress(pin);
    if (cancel.isCancelled()) co_return;
    setBusy(false);
    if (!set) {
        snakeBar().showErrorSnakeBar(QStringLiteral("Error"),
                                     QStringLiteral("Could not change Duress PIN. Try again."));
        setStep(1);
        co_return;
    }
    // Read before the flag is written below, as it chooses between the "changed" and "set up"
    // messages.
    const bool wasSet = store().get(pref::is_duress_pin_set);
    store().set(pref::is_duress_pin_set, true);
    store().set(pref::is_duress_pin_enabled, true);
    snakeBar().showSnakeBar(QStringLiteral("Success"),
                            wasSet
                                ? QStringLiteral("Your Duress PIN has been changed successfully.")
                                : QStringLiteral("Your Duress PIN is set up."));
    emit finished(true);
}

PinChoiceForm::PinChoiceForm(QObject* parent) : FormBase(parent) {}

bool PinChoiceForm::duressSet() const {
    return ready() && store().get(pref::is_duress_pin_set);
}

void PinChoiceForm::load() {
    if (!ready()) return;
    loading_ = true;
    emit changed();
    scope_.spawn([this](CancelToken c) { return run(c); });
}

QCoro::Task<> PinChoiceForm::run(CancelToken cancel) {
    co_await account().getUsers();
    if (cancel.isCancelled()) co_return;
    const std::optional<User>& user = account().user();
    // Either source will do, so without a loaded user the account still counts as having a PIN
    // when the store says so.
    const bool hasPin = (user && user->has_pin.value_or(false)) || store().get(pref::is_pin_set);
    loading_ = false;
    emit changed();
    if (!hasPin) {
        snakeBar().showSnakeBar(QStringLiteral("No PIN Set"),
                                QStringLiteral("Please set up a PIN first before changing it."));
        emit closeRequested();
    }
}

}  // namespace tirn
