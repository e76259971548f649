#include "platform/file_append.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace tirn::platform {

void append_to_file(const std::string& path, const std::string& data) {
    HANDLE file =
        CreateFileW(to_wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, data.data(), DWORD(data.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace tirn::platform
