#include "platform/folders.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace tirn::platform {

const std::string& data_folder() {
    static const std::string folder = "C:\\ProgramData\\TirnVPN";
    return folder;
}

void create_data_folder() {
    CreateDirectoryW(to_wide(data_folder()).c_str(), nullptr);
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
