/*
 * Reads a file named by a pipe client, using the client's own access rights and a size limit. The
 * path's text is checked first, then the file is opened while impersonating the client, and the
 * thread is itself again before anything is read. Type, attributes and size come from the open
 * handle, not from the path, so they describe the same file whose bytes are returned. A failure
 * carries an error code and no content.
 */
#include "platform/caller_files.h"

#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "platform/win32/wide.h"

namespace tirn::platform {

namespace {

FileRead failed(unsigned long error) {
    return {std::nullopt, error};
}

// ASCII letters only, whatever the locale; the bytes of a multi-byte UTF-8 character pass
// unchanged.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Only `a` is folded, so `b` must already be in upper case.
bool equal_upper(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != b[i]) return false;
    return true;
}

// CON, NUL, COM1, LPT¹ and the rest name devices in any folder, with any
// extension.
bool reserved_device_name(std::string_view component) {
    // The name is cut at its first dot and then loses trailing spaces: "nul .tar.gz" becomes "nul
    // ", then "nul", which matches NUL.
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.remove_suffix(1);
    for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (equal_upper(base, name)) return true;
    for (std::string_view prefix : {"COM", "LPT"}) {
        if (base.size() < 4 || !equal_upper(base.substr(0, 3), prefix)) continue;
        std::string_view rest = base.substr(3);
        if (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') return true;
        // A superscript digit takes two bytes in UTF-8, so the one-byte digit test above cannot
        // match it.
        for (std::string_view superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
            if (rest == superscript) return true;
    }
    return false;
}

// "X:\..." or "X:/..." and nothing that leaves the file system: no UNC,
// \\.\ or \\?\ prefix (they do not start with a drive), no stream names, no
// wildcards, no device names.
bool plain_drive_path(std::string_view path) {
    if (path.size() < 3) return false;
    char drive = upper(path[0]);
    if (drive < 'A' || drive > 'Z' || path[1] != ':' || (path[2] != '\\' && path[2] != '/'))
        return false;
    // Starting at index 2 skips the drive's own colon; a colon after that would name a stream.
    for (size_t i = 2; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || std::string_view(":*?\"<>|").find(char(c)) != std::string_view::npos)
            return false;
    }
    size_t start = 3;
    // For "C:\a\nul" (8 bytes) the parts start at 3 and 5, and the next start, 9, ends the loop. A
    // trailing separator only adds an empty part, which matches no device.
    while (start <= path.size()) {
        size_t end = path.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = path.size();
        if (reserved_device_name(path.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

// Opens with the client's token: the access check is the client's own.
HANDLE open_as_client(HANDLE pipe, const std::wstring& path, DWORD& error) {
    if (!ImpersonateNamedPipeClient(pipe)) {
        error = GetLastError();
        return INVALID_HANDLE_VALUE;
    }
    // Sharing for reading only makes the open fail while another handle has write access, and
    // keeps new writers and deletion out until this handle closes.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // The error is fetched before RevertToSelf, which could replace the thread's last error.
    error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    // A thread that cannot stop impersonating must not go on serving.
    if (!RevertToSelf()) std::abort();
    return file;
}

}  // namespace

FileRead read_file_as_pipe_client(void* pipe, const std::string& path, size_t max_bytes) {
    if (!plain_drive_path(path)) return failed(ERROR_ACCESS_DENIED);
    DWORD error = ERROR_SUCCESS;
    Handle file(open_as_client(static_cast<HANDLE>(pipe), to_wide(path), error));
    if (file.get() == INVALID_HANDLE_VALUE) return failed(error);
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return failed(ERROR_ACCESS_DENIED);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return failed(GetLastError());
    if (info.dwFileAttributes &
        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return failed(ERROR_ACCESS_DENIED);
    unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_bytes) return failed(ERROR_FILE_TOO_LARGE);

    std::string content;
    char chunk[8192];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) return failed(GetLastError());
        if (n == 0) break;
        content.append(chunk, n);
        // Counted again on the bytes really read, so the result stays within max_bytes even if the
        // size reported earlier no longer holds.
        if (content.size() > max_bytes) return failed(ERROR_FILE_TOO_LARGE);
    }
    return {std::move(content), 0};
}

}  // namespace tirn::platform
