#include "platform/vpn_core_process.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace tirn::platform {

namespace {

// A console event only reaches processes on the sender's console, and the
// core has a hidden console of its own: attach to it for the moment of the
// event, then return to the console we had (console mode), if any.
void send_ctrl_break(DWORD pid) {
    bool had_console = GetConsoleWindow() != nullptr;
    FreeConsole();
    if (AttachConsole(pid)) {
        GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid);
        FreeConsole();
    }
    if (had_console) AttachConsole(ATTACH_PARENT_PROCESS);
}

class Win32CoreProcess final : public CoreProcess {
  public:
    Win32CoreProcess(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
    ~Win32CoreProcess() override { CloseHandle(process_); }
    unsigned long pid() const override { return pid_; }
    bool running() override {
        DWORD code = 0;
        return GetExitCodeProcess(process_, &code) && code == STILL_ACTIVE;
    }
    bool interrupt_and_wait(std::chrono::milliseconds limit) override {
        if (!running()) return true;
        send_ctrl_break(pid_);
        return WaitForSingleObject(process_, DWORD(limit.count())) == WAIT_OBJECT_0;
    }
    void terminate() override { TerminateProcess(process_, 0); }

  private:
    HANDLE process_;
    DWORD pid_;
};

}  // namespace

CoreStart start_core_process(std::string_view command_line, const std::string& working_folder) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    std::wstring line = to_wide(command_line);
    line.push_back(L'\0');
    std::wstring folder = to_wide(working_folder);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process))
        return {nullptr, GetLastError()};
    CloseHandle(process.hThread);
    return {std::make_unique<Win32CoreProcess>(process.hProcess, process.dwProcessId), 0};
}

}  // namespace tirn::platform
