/*
 * Gives the forms checked access to the shared objects in ui::services(). ready() tests the
 * pointers without failing, while each accessor ends the program when its pointer is null.
 */
#include "view/forms/form_base.h"

#include "utils/app_log.h"
#include "view/ui_services.h"

namespace tirn {

namespace {

// qFatal does not return, so the dereference below is reached only with a non-null pointer; `what`
// names the missing object in the message.
template <typename T>
T& required(T* object, const char* what) {
    if (!object) qFatal("the views need %s before a sign-in or account screen is made", what);
    return *object;
}

}  // namespace

FormBase::FormBase(QObject* parent) : QObject(parent), scope_(log::tirn) {}

FormBase::~FormBase() = default;

void FormBase::setBusy(bool busy) {
    // Setting the same value again emits nothing.
    if (busy_ == busy) return;
    busy_ = busy;
    emit busyChanged();
}

bool FormBase::ready() {
    const ui::Services& s = ui::services();
    return s.store && s.api && s.auth && s.account && s.consent && s.snakeBar;
}

PreferenceStore& FormBase::store() {
    return required(ui::services().store, "the preference store");
}
ApiClient& FormBase::api() {
    return required(ui::services().api, "the REST client");
}
AuthController& FormBase::auth() {
    return required(ui::services().auth, "the sign-in controller");
}
AccountSecurity& FormBase::account() {
    return required(ui::services().account, "the account security");
}
VpnDataConsent& FormBase::consent() {
    return required(ui::services().consent, "the data consent");
}
MySnakeBar& FormBase::snakeBar() {
    return required(ui::services().snakeBar, "the message bar");
}

}  // namespace tirn
