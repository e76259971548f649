#include "platform/vpn_core_process.h"

#include <windows.h>

#include <string>

#include "platform/private_files.h"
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

// The job every core runs in. Its only handle is this one, never inherited
// and never closed: when the service process ends, however it ends, Windows
// closes the handle and ends every process in the job.
HANDLE core_job() {
    static HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (!created) return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            CloseHandle(created);
            return HANDLE(nullptr);
        }
        return created;
    }();
    return job;
}

std::string creation_stamp(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return {};
    ULARGE_INTEGER value{};
    value.LowPart = created.dwLowDateTime;
    value.HighPart = created.dwHighDateTime;
    return std::to_string(value.QuadPart);
}

std::string image_path(HANDLE process) {
    std::wstring path(32768, L'\0');
    DWORD size = DWORD(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
    path.resize(size);
    return to_utf8(path);
}

class Win32CoreProcess final : public CoreProcess {
  public:
    Win32CoreProcess(HANDLE process, DWORD pid)
        : process_(process), pid_(pid), started_(creation_stamp(process)) {}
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
    std::string started() const override { return started_; }

  private:
    HANDLE process_;
    DWORD pid_;
    std::string started_;
};

}  // namespace

CoreStart start_core_process(std::string_view command_line, const std::string& working_folder) {
    HANDLE job = core_job();
    if (!job) return {nullptr, GetLastError()};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    std::wstring line = to_wide(command_line);
    line.push_back(L'\0');
    std::wstring folder = to_wide(working_folder);
    PROCESS_INFORMATION process{};
    // Suspended until it is in the job, so nothing it starts escapes it.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process))
        return {nullptr, GetLastError()};
    if (!AssignProcessToJobObject(job, process.hProcess)) {
        // A core that could outlive the service is not run at all.
        DWORD error = GetLastError();
        TerminateProcess(process.hProcess, 0);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return {nullptr, error};
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    return {std::make_unique<Win32CoreProcess>(process.hProcess, process.dwProcessId), 0};
}

bool end_recorded_core(const CoreRecord& record, std::chrono::milliseconds grace) {
    if (record.pid == 0 || record.started.empty()) return false;
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                    DWORD(record.pid));
    if (!process) return false;
    // The handle holds this very process: check that it is the recorded one.
    DWORD code = 0;
    bool ours = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE &&
                creation_stamp(process) == record.started &&
                same_path(image_path(process), record.program);
    if (ours) {
        send_ctrl_break(DWORD(record.pid));
        if (WaitForSingleObject(process, DWORD(grace.count())) != WAIT_OBJECT_0) {
            TerminateProcess(process, 0);
            WaitForSingleObject(process, DWORD(grace.count()));
        }
    }
    CloseHandle(process);
    return ours;
}

}  // namespace tirn::platform
