// Tools on Windows: CreateProcessW, hidden, output captured through one
// anonymous pipe. Bare tool names resolve to the system folder first, so a
// netsh.exe planted in the service's current folder or on PATH is not run.
#include "platform/process.h"

#include <windows.h>

#include "platform/command_line_split.h"
#include "platform/win32/wide.h"

namespace tirn::platform {

namespace {

// The program to run for a bare tool name ("netsh"): the system folder's copy.
std::wstring system_tool(std::string_view command_line) {
    std::vector<std::string> args = split_windows_command_line(command_line);
    if (args.empty()) return {};
    const std::string& program = args[0];
    if (program.find_first_of("\\/:") != std::string::npos) return {};
    wchar_t system_dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    std::wstring candidate = std::wstring(system_dir) + L"\\" + to_wide(program);
    if (program.find('.') == std::string::npos) candidate += L".exe";
    DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return candidate;
}

void append_capped(std::string& output, const char* data, DWORD n, size_t max_output) {
    size_t room = max_output > output.size() ? max_output - output.size() : 0;
    output.append(data, n < room ? n : room);
}

// Reads whatever is waiting in the pipe without blocking.
bool drain_available(HANDLE read_end, std::string& output, size_t max_output) {
    char chunk[16384];
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        DWORD n = 0;
        if (!ReadFile(read_end, chunk, available < sizeof chunk ? available : sizeof chunk, &n,
                      nullptr) ||
            n == 0)
            return false;
        append_capped(output, chunk, n, max_output);
    }
}

}  // namespace

std::optional<std::string> spawn_captured(std::string_view command_line, size_t max_output,
                                          std::chrono::milliseconds limit) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return std::nullopt;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = nullptr;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;

    std::wstring application = system_tool(command_line);
    std::wstring line = to_wide(command_line);
    line.push_back(L'\0');
    PROCESS_INFORMATION process{};
    BOOL started =
        CreateProcessW(application.empty() ? nullptr : application.c_str(), line.data(), nullptr,
                       nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    CloseHandle(write_end);
    if (!started) {
        CloseHandle(read_end);
        return std::nullopt;
    }

    std::string output;
    ULONGLONG deadline = GetTickCount64() + ULONGLONG(limit.count());
    bool exited = false;
    while (!exited) {
        if (!drain_available(read_end, output, max_output)) {
            // Every writer has closed the pipe: only the exit is left to wait for.
            ULONGLONG now = GetTickCount64();
            exited = WaitForSingleObject(process.hProcess, now < deadline ? DWORD(deadline - now)
                                                                          : 0) == WAIT_OBJECT_0;
            break;
        }
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        DWORD slice = DWORD(deadline - now < 10 ? deadline - now : 10);
        exited = WaitForSingleObject(process.hProcess, slice) == WAIT_OBJECT_0;
    }
    if (exited) drain_available(read_end, output, max_output);
    // A child still running at the limit is neither waited for nor ended.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(read_end);
    return output;
}

}  // namespace tirn::platform
