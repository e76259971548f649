/*
 * Makes sure the demo account is there, through the same createAccount as a registration, and
 * reports which of four states it found or reached.
 */
#include "demo_account.h"

#include "account_setup.h"
#include "secret_hash.h"

namespace tirn::devbackend {

DemoState seedDemoAccount(Storage& storage) {
    // An existing account is left untouched: a changed password is reported, not set back.
    if (const std::optional<Account> existing = storage.accountByLogin(kDemoUsername)) {
        return secretMatches(kDemoPassword, existing->passwordHash) ? DemoState::Exists
                                                                    : DemoState::PasswordChanged;
    }
    Account draft;
    draft.username = kDemoUsername;
    draft.displayName = QStringLiteral("Demo User");
    draft.name = QStringLiteral("Demo User");
    draft.email = QStringLiteral("demo@tirnvpn.test");
    return createAccount(storage, draft, kDemoPassword) ? DemoState::Created : DemoState::Failed;
}

}  // namespace tirn::devbackend
