#include "platform/folders.h"

#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include "platform/win32/file_rights.h"
#include "platform/win32/wide.h"

namespace tirn::platform {

namespace {

// SYSTEM and Administrators full control, Users read and list. Protected:
// nothing comes from ProgramData, whose rights let every user create files
// and folders in it (and own them).
constexpr wchar_t kDataFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";

// Opens the entry itself, never what a link in its place leads to. Backup
// semantics open folders too and, with the backup and restore privileges
// enabled, get the rights asked for whatever the entry's own rights say.
HANDLE open_entry(const std::wstring& path, DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool is_plain_folder(HANDLE entry) {
    FILE_BASIC_INFO info{};
    return GetFileInformationByHandleEx(entry, FileBasicInfo, &info, sizeof info) &&
           (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool delete_entry(HANDLE entry) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition);
}

// Owner and access list of `descriptor` on the open entry (which a rename
// can no longer swap for another).
void take_over(HANDLE entry, PSECURITY_DESCRIPTOR descriptor) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
        !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        return;
    SetSecurityInfo(entry, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr,
                    nullptr);
    SetSecurityInfo(entry, SE_FILE_OBJECT,
                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                    nullptr, dacl, nullptr);
}

// What the folder held while others could write to it: links are removed
// (the service never makes one), entries someone else owns are taken over
// with the folder's own rights (a user's service.log stays no longer theirs).
void repair_entries(const std::wstring& folder, PSECURITY_DESCRIPTOR descriptor) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = folder + L"\\" + name;
        bool link = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        if (!link && owned_by_trusted(path)) continue;
        HANDLE entry = open_entry(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER | DELETE);
        if (entry == INVALID_HANDLE_VALUE) continue;
        FILE_BASIC_INFO info{};
        if (GetFileInformationByHandleEx(entry, FileBasicInfo, &info, sizeof info)) {
            if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                delete_entry(entry);
            else
                take_over(entry, descriptor);
        }
        CloseHandle(entry);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The folder exists: made ours again, whoever made it and whatever it is.
void repair_data_folder(const std::wstring& path, SECURITY_ATTRIBUTES& attributes) {
    for (const wchar_t* privilege : {SE_TAKE_OWNERSHIP_NAME, SE_RESTORE_NAME, SE_BACKUP_NAME})
        enable_privilege(privilege);
    HANDLE folder = open_entry(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER | DELETE);
    if (folder == INVALID_HANDLE_VALUE) return;
    if (!is_plain_folder(folder)) {
        // A link or a file in its place is never ours: removed, the folder
        // made afresh.
        bool gone = delete_entry(folder);
        CloseHandle(folder);
        if (gone) CreateDirectoryW(path.c_str(), &attributes);
        return;
    }
    bool was_ours = only_trusted_can_change(path);
    take_over(folder, attributes.lpSecurityDescriptor);
    CloseHandle(folder);
    if (!was_ours) repair_entries(path, attributes.lpSecurityDescriptor);
}

}  // namespace

const std::string& data_folder() {
    static const std::string folder = "C:\\ProgramData\\TirnVPN";
    return folder;
}

void create_data_folder() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDataFolderSddl, SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    std::wstring path = to_wide(data_folder());
    if (!CreateDirectoryW(path.c_str(), &attributes) && GetLastError() == ERROR_ALREADY_EXISTS)
        repair_data_folder(path, attributes);
    LocalFree(descriptor);
}

std::string service_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::string() : to_utf8(path.substr(0, slash));
}

std::string join_path(std::string_view folder, std::string_view relative) {
    std::string out(folder);
    if (!out.empty() && out.back() != '\\') out += '\\';
    for (char c : relative)
        out += c == '/' ? '\\' : c;
    return out;
}

bool file_exists(const std::string& path) {
    DWORD attributes = GetFileAttributesW(to_wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace tirn::platform
