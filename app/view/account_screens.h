// Puts the objects the sign-in and account-security screens work with into
// ui::services() (and takes them out again when it goes), and installs the
// data-consent dialog as the consent's asker. The start-up makes one once
// its controllers exist; tests make one over their own.
#pragma once

#include <memory>

namespace tirn {

class AccountSecurity;
class ApiClient;
class AuthController;
class ConsentPrompt;
class PreferenceStore;
class VpnDataConsent;

class AccountScreens {
  public:
    AccountScreens(PreferenceStore& store, ApiClient& api, AuthController& auth,
                   AccountSecurity& account, VpnDataConsent& consent);
    ~AccountScreens();
    AccountScreens(const AccountScreens&) = delete;
    AccountScreens& operator=(const AccountScreens&) = delete;

    ConsentPrompt& consentPrompt() { return *prompt_; }

  private:
    std::unique_ptr<ConsentPrompt> prompt_;
};

}  // namespace tirn
