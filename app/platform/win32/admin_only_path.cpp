/*
 * Checks that a file and the folder holding it are in the hands of administrators only, going by
 * attributes, owner and access list. Each path is judged on its own and the first objection comes
 * back as text, an empty string meaning that none was found. Whatever cannot be read or is of an
 * unknown kind counts as an objection, so the check passes only on a full reading of both paths.
 */
#include "platform/admin_only_path.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>

namespace tirn::platform {

namespace {

struct LocalFreeDeleter {
    void operator()(void* p) const { LocalFree(p); }
};

// Rights that let their holder change the object or what it runs.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                      FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE |
                                      WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// TrustedInstaller, the owner of system files.
constexpr wchar_t kTrustedInstaller[] =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// A SID that cannot be converted counts as no match, so a failure here makes the check stricter,
// not looser.
bool is_trusted_installer(PSID sid) {
    PSID installer = nullptr;
    if (!ConvertStringSidToSidW(kTrustedInstaller, &installer)) return false;
    std::unique_ptr<void, LocalFreeDeleter> owned(installer);
    return EqualSid(sid, installer) != FALSE;
}

bool is_administrative(PSID sid) {
    return IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || is_trusted_installer(sid);
}

std::string narrow(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    // A length of -1 makes the count include the terminating NUL: a path of 4 ASCII characters
    // gives n = 5 and a string of 4 bytes. An n of 1 or less means an empty path or a failed
    // conversion.
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(size_t(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string judge(const std::filesystem::path& path) {
    const std::string name = narrow(path);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return name + ": cannot be read (error " + std::to_string(GetLastError()) + ")";
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return name + " is a link";
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetNamedSecurityInfoW(
        path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &owner, nullptr, &dacl, nullptr, &descriptor);
    if (status != ERROR_SUCCESS)
        return name + ": its rights cannot be read (error " + std::to_string(status) + ")";
    // The owner and the DACL point into this one block, so it has to live until the loop below is
    // done, and neither is freed by itself.
    std::unique_ptr<void, LocalFreeDeleter> owned(descriptor);
    // The owner is tested before the entries because an owner can rewrite the access list,
    // whatever it says now.
    if (!owner || !is_administrative(owner)) return name + " is not owned by administrators";
    // No DACL gives everyone every right.
    if (!dacl) return name + " has no access list";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return name + ": its access list cannot be read";
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Entries only handed down to what is created inside do not apply here.
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        // Denying entries only take rights away, so passing over them can never hide a right that
        // an allowing entry grants.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
        // Other kinds may keep the SID at another offset, as object entries do, so the cast below
        // would not fit them.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return name + " has an access entry of a kind not checked here";
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        // One shared bit is enough: a group with read and execute (0x1200A9) passes, but with
        // FILE_WRITE_DATA (0x2) added it fails.
        if ((allowed->Mask & kChangeRights) != 0 && !is_administrative(sid))
            return name + " can be changed by others than administrators";
    }
    return {};
}

}  // namespace

AdminOnlyCheck check_admin_only(const std::filesystem::path& file) {
    // The folder counts as much as the file, since rights there allow the file to be deleted and
    // another put in its place.
    for (const std::filesystem::path& path : {file, file.parent_path()}) {
        std::string reason = judge(path);
        if (!reason.empty()) return {false, reason};
    }
    return {true, {}};
}

}  // namespace tirn::platform
