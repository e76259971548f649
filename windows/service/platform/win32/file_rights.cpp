/*
 * Judges from an object's owner and access list whether anyone but a few system accounts could
 * change it, and switches on privileges of the process. Both path checks load the descriptor
 * through read_security; the owner and list they look at point into that one block, so it is freed
 * only after the last look. What cannot be read counts as a no.
 */
#include "platform/win32/file_rights.h"

// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

namespace tirn::platform {

namespace {

// Windows has no well-known SID type for this account, so its SID is kept as text and converted
// for each comparison.
constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

bool is_trusted_installer(PSID sid) {
    PSID installer = nullptr;
    if (!ConvertStringSidToSidW(kTrustedInstaller, &installer)) return false;
    bool same = EqualSid(sid, installer);
    LocalFree(installer);
    return same;
}

// Owner and DACL of `path`; the descriptor must be freed with LocalFree.
PSECURITY_DESCRIPTOR read_security(const std::wstring& path, PSID* owner, PACL* dacl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, owner,
                              nullptr, dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return nullptr;
    return descriptor;
}

// CREATOR OWNER only ever applies to what is created below; OWNER RIGHTS
// applies to the owner, who is checked on its own.
bool placeholder_sid(PSID sid) {
    return IsWellKnownSid(sid, WinCreatorOwnerSid) || IsWellKnownSid(sid, WinCreatorOwnerRightsSid);
}

}  // namespace

bool trusted_sid(PSID sid) {
    return sid && IsValidSid(sid) &&
           (IsWellKnownSid(sid, WinLocalSystemSid) ||
            IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || is_trusted_installer(sid));
}

bool owned_by_trusted(const std::wstring& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = read_security(path, &owner, &dacl);
    if (!descriptor) return false;
    bool ok = trusted_sid(owner);
    LocalFree(descriptor);
    return ok;
}

// The verdict depends on `rights`: an entry that allows ordinary users only FILE_WRITE_DATA fails
// the check with kChangeRights but passes with kRenameRights, which leaves that bit out.
bool only_trusted_can_change(const std::wstring& path, ACCESS_MASK rights, PSID also_trusted) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = read_security(path, &owner, &dacl);
    if (!descriptor) return false;
    auto trusted = [also_trusted](PSID sid) {
        return trusted_sid(sid) || (also_trusted && sid && EqualSid(sid, also_trusted));
    };
    // No access list at all lets everyone do everything.
    bool ok = trusted(owner) && dacl != nullptr;
    // An empty list skips the loop and passes, because it grants nobody anything, unlike a missing
    // one.
    for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) {
            ok = false;
            break;
        }
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        switch (header->AceType) {
            // Skipping deny entries can only make the answer stricter: an allowed right counts
            // even where a deny entry would cancel it.
            case ACCESS_DENIED_ACE_TYPE:
            case SYSTEM_AUDIT_ACE_TYPE:
                continue;
            case ACCESS_ALLOWED_ACE_TYPE: {
                auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
                PSID sid = &ace->SidStart;
                if ((ace->Mask & rights) && !trusted(sid) && !placeholder_sid(sid)) ok = false;
                continue;
            }
            default:
                // Object entries, for one, keep their SID at another offset, so reading them as a
                // plain allow entry would compare the wrong bytes.
                ok = false;  // an entry this check does not read
        }
    }
    LocalFree(descriptor);
    return ok;
}

void enable_privilege(const wchar_t* name) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // This only switches on a privilege the token already holds; it cannot add one. The change
    // covers the whole process and stays after the token handle is closed.
    if (LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
}

}  // namespace tirn::platform
