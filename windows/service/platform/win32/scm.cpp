// Registration with the service control manager and the service's status
// reporting.
#include "platform/scm.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/win32/file_rights.h"
#include "platform/win32/wide.h"
#include "service_identity.h"

namespace tirn::platform {

namespace {

using namespace service;

// Owns one service manager handle and closes it on every return path. Null is allowed, because the
// open and create calls return it on failure; copying is barred because two owners would close the
// handle twice.
class ScHandle {
  public:
    explicit ScHandle(SC_HANDLE h) : h_(h) {}
    ~ScHandle() {
        if (h_) CloseServiceHandle(h_);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

  private:
    SC_HANDLE h_;
};

// The formats are the fixed "%lu" texts of service_identity.h.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void print_error(const char* format, unsigned long error) {
    char line[128];
    std::snprintf(line, sizeof line, format, error);
    print_line(line);
}
#pragma GCC diagnostic pop

std::wstring program_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        // A result below the buffer size is a complete path; a truncated one returns the full
        // size, so the buffer grows from 260 to 520 to 1040 and so on. A failed call returns 0 and
        // gives an empty path, which only_administrators_can_change refuses.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path;
}

// C:\a\b -> C:\a -> C:\ -> (none).
std::wstring parent_folder(const std::wstring& path) {
    size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 == path.size()) return {};
    // With the slash at index 2, "C:\a" keeps three characters and gives "C:\", since "C:" alone
    // would mean the current folder on that drive. "C:\" itself ends in its slash and gives the
    // empty string that stops the walk upwards.
    return path.substr(0, slash == 2 && path[1] == L':' ? 3 : slash);
}

// The account running the installation (an administrator: the SCM let it
// create services), whose own folders count as administrators' ones.
class InstallingUser {
  public:
    InstallingUser() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        // This first call is meant to fail: it only reports the size needed. The second call fills
        // the buffer, and a failure of either leaves it empty, so sid() returns null.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        buffer_.resize(size);
        if (size == 0 || !GetTokenInformation(token, TokenUser, buffer_.data(), size, &size))
            buffer_.clear();
        CloseHandle(token);
    }
    // The pointer leads into buffer_, so it is valid only while this object lives.
    PSID sid() const {
        return buffer_.empty() ? nullptr
                               : reinterpret_cast<const TOKEN_USER*>(buffer_.data())->User.Sid;
    }

  private:
    std::vector<unsigned char> buffer_;
};

// The SCM runs the program as LocalSystem at every start, so no one but
// administrators may change it, put a library beside it (the folder is
// searched first) or move any folder on its way for one of their own.
bool only_administrators_can_change(const std::wstring& program) {
    if (program.size() < 3 || program[1] != L':' || program[2] != L'\\') return false;  // a share
    InstallingUser user;
    std::wstring folder = parent_folder(program);
    if (folder.empty() || !only_trusted_can_change(program, kChangeRights, user.sid()) ||
        !only_trusted_can_change(folder, kChangeRights, user.sid()))
        return false;
    for (std::wstring above = parent_folder(folder); !above.empty(); above = parent_folder(above))
        if (!only_trusted_can_change(above, kRenameRights, user.sid())) return false;
    return true;
}

void set_description_and_failure_actions(SC_HANDLE service) {
    std::wstring description = to_wide(kDescription);
    SERVICE_DESCRIPTIONW desc{description.data()};
    ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &desc);

    // One action each for the first, second and third failure; Windows repeats the last one for
    // later failures. The count starts again after kFailureResetSeconds without a failure. Restart
    // actions need a handle with the start right, which SERVICE_ALL_ACCESS includes.
    SC_ACTION actions[3];
    for (int i = 0; i < 3; ++i)
        actions[i] = {SC_ACTION_RESTART, kRestartDelaysMs[i]};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = kFailureResetSeconds;
    failure.lpRebootMsg = nullptr;
    failure.lpCommand = nullptr;
    failure.cActions = 3;
    failure.lpsaActions = actions;
    ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
}

}  // namespace

// Creates and starts the service, or points an existing one at this program. Exit code 1 is kept
// for the two refusals before anything is changed; later outcomes are told by the printed text.
int scm_install() {
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!scm) {
        print_line(text::kScmOpenFailed);
        return 1;
    }
    std::wstring program = program_path();
    if (!only_administrators_can_change(program)) {
        print_line(text::kInsecureLocation);
        return 1;
    }
    // Quoted because Windows would otherwise try to split a path at its spaces: C:\Program
    // Files\x.exe could start C:\Program.exe.
    std::wstring image = L"\"" + program + L"\"";
    std::wstring name = to_wide(kServiceName);
    std::wstring display = to_wide(kDisplayName);
    // The null account name makes the service run as LocalSystem, hence the location check above.
    ScHandle created(CreateServiceW(scm.get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                    SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr, nullptr,
                                    nullptr, nullptr));
    if (created) {
        set_description_and_failure_actions(created.get());
        StartServiceW(created.get(), 0, nullptr);
        print_line(text::kInstalled);
        return 0;
    }
    // Read at once, before another Windows call can replace it.
    DWORD error = GetLastError();
    if (error != ERROR_SERVICE_EXISTS) {
        print_error(text::kCreateFailed, error);
        return 0;
    }
    ScHandle existing(OpenServiceW(scm.get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (!existing) {
        print_line(text::kExistsCannotOpen);
        return 0;
    }
    // Only the start type and the program path change; description and
    // failure actions stay as the first installation set them.
    ChangeServiceConfigW(existing.get(), SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE,
                         image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Has no effect on a service that is already running; that one uses the new path from its next
    // start.
    StartServiceW(existing.get(), 0, nullptr);
    print_line(text::kUpdated);
    return 0;
}

int scm_remove() {
    ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!scm) {
        print_line(text::kScmOpenFailed);
        return 1;
    }
    std::wstring name = to_wide(kServiceName);
    ScHandle service(
        OpenServiceW(scm.get(), name.c_str(), DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (!service) {
        print_line(text::kNotFound);
        return 0;
    }
    SERVICE_STATUS status{};
    // Fails without harm when the service is not running. The pause gives a running one time to
    // stop, as DeleteService only marks the entry: it disappears once the service has stopped and
    // all handles to it are closed.
    ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    Sleep(2000);
    if (DeleteService(service.get()))
        print_line(text::kRemoved);
    else
        print_error(text::kRemoveFailed, GetLastError());
    return 0;
}

namespace {

// Translates ServiceState into the status structure Windows expects. attach has to come before the
// first report, which needs the handle.
class ScmStatusSink final : public ServiceStatusSink {
  public:
    void attach(SERVICE_STATUS_HANDLE handle) { handle_ = handle; }
    void report(ServiceState state) override {
        SERVICE_STATUS status{};
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
        switch (state) {
            case ServiceState::start_pending:
                status.dwCurrentState = SERVICE_START_PENDING;
                break;
            case ServiceState::running:
                status.dwCurrentState = SERVICE_RUNNING;
                break;
            case ServiceState::stop_pending:
                status.dwCurrentState = SERVICE_STOP_PENDING;
                break;
            case ServiceState::stopped:
                status.dwCurrentState = SERVICE_STOPPED;
                break;
        }
        SetServiceStatus(handle_, &status);
    }

  private:
    SERVICE_STATUS_HANDLE handle_ = nullptr;
};

// Global because the SCM calls service_main and control_handler with fixed signatures.
// run_service_dispatcher fills g_callbacks before either can run, and service_main attaches the
// handle to g_sink.
ServiceCallbacks g_callbacks{};
ScmStatusSink g_sink;

// Runs on the thread that called the dispatcher, while service_main has its own. The stop callback
// should therefore only start the stop and return, or further controls would wait.
DWORD WINAPI control_handler(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        g_callbacks.stop(g_sink);
        return NO_ERROR;
    }
    // Everything else is ignored without a status report.
    return NO_ERROR;
}

void WINAPI service_main(DWORD, LPWSTR*) {
    std::wstring name = to_wide(kServiceName);
    SERVICE_STATUS_HANDLE handle =
        RegisterServiceCtrlHandlerExW(name.c_str(), control_handler, nullptr);
    if (!handle) return;
    g_sink.attach(handle);
    g_callbacks.main(g_sink);
}

}  // namespace

DispatchResult run_service_dispatcher(const ServiceCallbacks& callbacks) {
    g_callbacks = callbacks;
    std::wstring name = to_wide(kServiceName);
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {nullptr, nullptr}};
    // Blocks until the service has ended, so the local name and table live long enough. The null
    // entry marks the table's end.
    if (StartServiceCtrlDispatcherW(table)) return DispatchResult::service_ended;
    // This error is what a start from a console gives, so the caller can tell it from a real
    // failure.
    return GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
               ? DispatchResult::not_started_by_scm
               : DispatchResult::failed;
}

}  // namespace tirn::platform
