/*
 * Publishes the account objects and a consent prompt it owns through the shared ui::Services, and
 * withdraws them on destruction. Only addresses are stored, so the objects passed in must outlive
 * this one.
 */
#include "view/account_screens.h"

#include "view/forms/consent_prompt.h"
#include "view/ui_services.h"

namespace tirn {

AccountScreens::AccountScreens(PreferenceStore& store, ApiClient& api, AuthController& auth,
                               AccountSecurity& account, VpnDataConsent& consent)
    : prompt_(std::make_unique<ConsentPrompt>(consent, nullptr)) {
    ui::Services& s = ui::services();
    s.store = &store;
    s.api = &api;
    s.auth = &auth;
    s.account = &account;
    s.consent = &consent;
    s.consentPrompt = prompt_.get();
}

AccountScreens::~AccountScreens() {
    ui::Services& s = ui::services();
    // A different prompt here means the entries have since been replaced, and clearing them would
    // withdraw the newer set.
    if (s.consentPrompt != prompt_.get()) return;
    s.store = nullptr;
    s.api = nullptr;
    s.auth = nullptr;
    s.account = nullptr;
    s.consent = nullptr;
    s.consentPrompt = nullptr;
}

}  // namespace tirn
