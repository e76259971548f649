// Stands in for netsh, route, taskkill, ipconfig and powershell in the Wine
// prefix's system folder: appends its command line, as the service built it,
// to C:\tirn_tools.log and the program that actually ran (its own full
// path) to C:\tirn_tool_programs.log, and exits 0.
#include <windows.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? size_t(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

bool append(const wchar_t* path, const std::string& line) {
    HANDLE log = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(log, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(log);
    return true;
}

}  // namespace

int main() {
    wchar_t program[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    if (!append(L"C:\\tirn_tools.log", utf8(GetCommandLineW()) + "\n")) return 1;
    append(L"C:\\tirn_tool_programs.log", utf8(program) + "\n");
    return 0;
}
