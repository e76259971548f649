// Tools on Windows: CreateProcessW, hidden, output captured through one
// anonymous pipe. A bare tool name is the system folder's tool and nothing
// else: a netsh.exe or powershell.exe planted in the service's folder, the
// current folder or a folder on PATH is never run, and a name the system
// folder does not hold is not started at all.
#include "platform/process.h"

#include <windows.h>

#include <optional>
#include <vector>

#include "platform/command_line_split.h"
#include "platform/win32/wide.h"

namespace tirn::platform {

namespace {

// Tools that live below the system folder rather than in it.
struct ToolPlace {
    std::wstring_view name;      // lower case, without ".exe"
    std::wstring_view relative;  // below the system folder
};
constexpr ToolPlace kToolPlaces[] = {
    {L"powershell", L"WindowsPowerShell\\v1.0\\powershell.exe"},
};

std::wstring lower(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
    return text;
}

// The program behind the command line's first word. A path (a word with a
// separator or a drive) is run as written and gives ""; a bare tool name
// ("netsh", "powershell.exe") gives the system folder's copy; nullopt when
// the system folder holds no such tool.
std::optional<std::wstring> program_to_run(std::string_view command_line) {
    std::vector<std::string> args = split_windows_command_line(command_line);
    if (args.empty()) return std::nullopt;
    const std::string& program = args[0];
    if (program.find_first_of("\\/:") != std::string::npos) return std::wstring();
    wchar_t system_dir[MAX_PATH];
    UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return std::nullopt;
    std::wstring name = lower(to_wide(program));
    if (name.size() > 4 && name.compare(name.size() - 4, 4, L".exe") == 0)
        name.resize(name.size() - 4);
    if (name.empty() || name.find('.') != std::wstring::npos) return std::nullopt;
    std::wstring relative = name + L".exe";
    for (const ToolPlace& place : kToolPlaces)
        if (name == place.name) relative = place.relative;
    std::wstring candidate = std::wstring(system_dir, n) + L"\\" + relative;
    DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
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

ToolResult spawn_captured(std::string_view command_line, size_t max_output,
                          std::chrono::milliseconds limit) {
    ToolResult result;
    std::optional<std::wstring> application = program_to_run(command_line);
    if (!application) return result;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return result;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = nullptr;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;

    std::wstring line = to_wide(command_line);
    line.push_back(L'\0');
    PROCESS_INFORMATION process{};
    BOOL started =
        CreateProcessW(application->empty() ? nullptr : application->c_str(), line.data(), nullptr,
                       nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
    CloseHandle(write_end);
    if (!started) {
        CloseHandle(read_end);
        return result;
    }

    std::string& output = result.output;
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
    if (exited) {
        drain_available(read_end, output, max_output);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.end = ToolResult::End::exited;
        result.exit_code = int(code);
    } else {
        result.end = ToolResult::End::timed_out;
    }
    // A child still running at the limit is neither waited for nor ended.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(read_end);
    return result;
}

}  // namespace tirn::platform
