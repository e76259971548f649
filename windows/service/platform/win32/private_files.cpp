/*
 * Compares paths, reads files up to a size limit, and makes folders and files that only
 * LocalSystem and Administrators can open. Path comparisons go through normalize_path first, so
 * they work on absolute forms. Both private folder functions hand their paths to make_private,
 * which creates a folder with the right access list or sets that list again on an existing one.
 * write_private_file sets no rights itself: a new file inherits them from its folder, so the
 * folder has to be made private first.
 */
#include "platform/private_files.h"

#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include "platform/folders.h"
#include "platform/win32/file_rights.h"
#include "platform/win32/wide.h"

namespace tirn::platform {

namespace {

// Only LocalSystem and Administrators, nothing inherited from the parent.
constexpr wchar_t kPrivateFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Ordinal, so the result does not depend on the locale. Lengths are passed explicitly, which lets
// path_inside compare a prefix that has no terminator.
bool equal_ignoring_case(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace

// Works on the text alone: "." and ".." are resolved and a relative path is based on the current
// folder, but the path need not exist and links are not followed. Empty on failure.
std::string normalize_path(std::string_view path) {
    if (path.empty()) return {};
    std::wstring wide = to_wide(path);
    // Without a buffer the call returns the size including the terminator, with one the length
    // without it: for C:\a first 5, then 4.
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return {};
    full.resize(n);
    return to_utf8(full);
}

bool same_path(std::string_view a, std::string_view b) {
    std::string na = normalize_path(a);
    // A path that cannot be normalized equals nothing, so two failures do not count as a match.
    return !na.empty() && equal_ignoring_case(to_wide(na), to_wide(normalize_path(b)));
}

bool path_inside(std::string_view folder, std::string_view path) {
    std::wstring f = to_wide(normalize_path(folder));
    std::wstring p = to_wide(normalize_path(path));
    if (f.empty() || p.empty()) return false;
    if (f.back() != L'\\') f += L'\\';
    // Strictly longer, so the folder is not inside itself.
    return p.size() > f.size() && equal_ignoring_case(std::wstring_view(p).substr(0, f.size()), f);
}

std::string wireguard_config_folder() {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"ProgramData", buffer, MAX_PATH);
    // For a value that does not fit, n is the size needed, so the fallback covers both an unset
    // and an overlong variable.
    std::wstring base = n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : L"C:\\ProgramData";
    return to_utf8(base) + "\\WireGuard\\Configurations";
}

std::optional<std::string> read_small_file(const std::string& path, size_t max_bytes,
                                           unsigned long* error) {
    HANDLE file = CreateFileW(to_wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error) *error = GetLastError();
        return std::nullopt;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
        if (error) *error = ERROR_FILE_TOO_LARGE;
        CloseHandle(file);
        return std::nullopt;
    }
    std::string content;
    char chunk[8192];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, chunk, sizeof chunk, &n, nullptr) || n == 0) break;
        content.append(chunk, n);
        // Others may write to the file while it is open here, so it can grow after the size check;
        // the limit is applied again to what was really read. Exactly max_bytes is still accepted.
        if (content.size() > max_bytes) {
            if (error) *error = ERROR_FILE_TOO_LARGE;
            CloseHandle(file);
            return std::nullopt;
        }
    }
    CloseHandle(file);
    return content;
}

namespace {

// `folder` as a real folder that only LocalSystem and Administrators can
// open: created so when missing. An existing folder is only trusted when it
// is a real folder that LocalSystem or Administrators own; its rights are then
// set afresh.
bool make_private(const std::wstring& folder, unsigned long* error) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPrivateFolderSddl, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        if (error) *error = GetLastError();
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    bool ok = true;
    if (!CreateDirectoryW(folder.c_str(), &attributes)) {
        // Saved at once, since the next call can overwrite it.
        DWORD err = GetLastError();
        DWORD kind = GetFileAttributesW(folder.c_str());
        ok = err == ERROR_ALREADY_EXISTS && kind != INVALID_FILE_ATTRIBUTES &&
             (kind & FILE_ATTRIBUTE_DIRECTORY) && !(kind & FILE_ATTRIBUTE_REPARSE_POINT) &&
             owned_by_trusted(folder);
        if (ok) {
            BOOL present = FALSE, defaulted = FALSE;
            PACL dacl = nullptr;
            std::wstring path = folder;
            // The protected flag keeps the parent's entries from being inherited. Only the access
            // list is replaced; the owner stays as checked above.
            ok = GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) &&
                 SetNamedSecurityInfoW(
                     path.data(), SE_FILE_OBJECT,
                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                     nullptr, dacl, nullptr) == ERROR_SUCCESS;
        }
        if (!ok && error) *error = ERROR_ACCESS_DENIED;
    }
    LocalFree(descriptor);
    return ok;
}

}  // namespace

// CreateDirectoryW makes only the last level, so the data folder has to exist already (see
// create_data_folder).
std::optional<std::string> private_folder(std::string_view name, unsigned long* error) {
    std::string folder = join_path(data_folder(), name);
    if (!make_private(to_wide(folder), error)) return std::nullopt;
    return folder;
}

// Two levels, the parent first. A missing parent is created private; an existing one is only
// checked and keeps its rights.
std::optional<std::string> private_wireguard_folder(unsigned long* error) {
    std::string folder = wireguard_config_folder();
    std::wstring parent = to_wide(folder.substr(0, folder.rfind('\\')));
    DWORD kind = GetFileAttributesW(parent.c_str());
    if (kind == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        // Only "not found" means the parent may be created; after another error its state is
        // unknown.
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) {
            if (error) *error = err;
            return std::nullopt;
        }
        if (!make_private(parent, error)) return std::nullopt;
    } else if (!(kind & FILE_ATTRIBUTE_DIRECTORY) || (kind & FILE_ATTRIBUTE_REPARSE_POINT) ||
               !only_trusted_can_change(parent, kRenameRights)) {
        // Whoever may rename what the parent holds could swap the folder for
        // one of theirs after it was checked.
        if (error) *error = ERROR_ACCESS_DENIED;
        return std::nullopt;
    }
    if (!make_private(to_wide(folder), error)) return std::nullopt;
    return folder;
}

// Replaces the file rather than overwriting it, so an earlier file's owner and rights do not carry
// over. Returns 0 or a Windows error code.
unsigned long write_private_file(const std::string& path, std::string_view content) {
    std::wstring wide = to_wide(path);
    if (!DeleteFileW(wide.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) return GetLastError();
    // CREATE_NEW fails if something took the name after the delete, and share mode 0 keeps others
    // from opening the file until it is closed.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD written = 0;
    BOOL ok = content.empty() ||
              WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr);
    DWORD err = ok && written == content.size() ? 0 : GetLastError();
    CloseHandle(file);
    return ok ? 0 : (err ? err : ERROR_WRITE_FAULT);
}

void delete_file(const std::string& path) {
    DeleteFileW(to_wide(path).c_str());
}

}  // namespace tirn::platform
