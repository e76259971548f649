#include "win32/credential_store.h"

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <array>

namespace tirn::vpn_helper {

namespace {

unsigned long writeCredential(DWORD type, std::wstring target, std::wstring user,
                              const std::wstring& password) {
    CREDENTIALW credential{};
    credential.Type = type;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    // Stored as UTF-16 without a terminator, as the credential manager's
    // own tools store a typed password.
    credential.CredentialBlobSize = static_cast<DWORD>(password.size() * sizeof(wchar_t));
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<wchar_t*>(password.data()));
    // This computer only: the VPN password does not travel with a roaming
    // profile.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    return CredWriteW(&credential, 0) ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

unsigned long storeCredentials(const std::wstring& entry, const std::wstring& server,
                               const std::wstring& user, const std::wstring& password) {
    struct Target {
        DWORD type;
        const std::wstring& name;
    };
    const std::array<Target, 3> targets{{
        {CRED_TYPE_GENERIC, entry},
        {CRED_TYPE_DOMAIN_PASSWORD, entry},
        {CRED_TYPE_GENERIC, server},
    }};
    for (const Target& target : targets)
        if (const unsigned long rc = writeCredential(target.type, target.name, user, password))
            return rc;
    return ERROR_SUCCESS;
}

}  // namespace tirn::vpn_helper
