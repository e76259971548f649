// The command pipe on Windows: \\.\pipe\TirnVPNService, message mode, one
// instance at a time, local clients only.
#include "platform/pipe.h"

#include <windows.h>

#include <sddl.h>

#include "platform/win32/wide.h"
#include "service_identity.h"

namespace tirn::platform {

namespace {

constexpr DWORD kBufferSize = 8192;
constexpr DWORD kDefaultClientTimeoutMs = 5000;

// SYSTEM and Administrators: full access. Interactive users: read and write
// data (0x12019b = generic read/write without FILE_CREATE_PIPE_INSTANCE), so
// they can talk to the service but never host an instance of its pipe.
// Nobody else has access at all.
constexpr wchar_t kPipeSddl[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)";

class Overlapped {
  public:
    Overlapped() { ov_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Overlapped() {
        if (ov_.hEvent) CloseHandle(ov_.hEvent);
    }
    OVERLAPPED* get() {
        ResetEvent(ov_.hEvent);
        HANDLE event = ov_.hEvent;
        ov_ = OVERLAPPED{};
        ov_.hEvent = event;
        return &ov_;
    }
    HANDLE event() const { return ov_.hEvent; }
    bool valid() const { return ov_.hEvent != nullptr; }

  private:
    OVERLAPPED ov_{};
};

// Waits for a started overlapped operation; cancels it at the limit.
// Returns the completion error (ERROR_SUCCESS, ERROR_MORE_DATA, ...) or
// WAIT_TIMEOUT.
DWORD finish(HANDLE pipe, Overlapped& ov, OVERLAPPED* op, DWORD limit_ms, DWORD& bytes) {
    bytes = 0;
    if (WaitForSingleObject(ov.event(), limit_ms) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, op);
        GetOverlappedResult(pipe, op, &bytes, TRUE);
        return WAIT_TIMEOUT;
    }
    if (GetOverlappedResult(pipe, op, &bytes, FALSE)) return ERROR_SUCCESS;
    return GetLastError();
}

// Cuts a client off when it does not read its reply in time: the flush
// below waits for the client, and this timer ends that wait.
class FlushWatchdog {
  public:
    FlushWatchdog(HANDLE pipe, DWORD limit_ms) : pipe_(pipe) {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread_, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
        CreateTimerQueueTimer(&timer_, nullptr, &FlushWatchdog::fire, this, limit_ms, 0,
                              WT_EXECUTEONLYONCE);
    }
    ~FlushWatchdog() {
        if (timer_) DeleteTimerQueueTimer(nullptr, timer_, INVALID_HANDLE_VALUE);
        if (thread_) CloseHandle(thread_);
    }
    bool fired() const { return fired_; }

  private:
    static void CALLBACK fire(void* self, BOOLEAN) {
        auto* dog = static_cast<FlushWatchdog*>(self);
        dog->fired_ = true;
        if (dog->thread_) CancelSynchronousIo(dog->thread_);
        DisconnectNamedPipe(dog->pipe_);
    }
    HANDLE pipe_;
    HANDLE thread_ = nullptr;
    HANDLE timer_ = nullptr;
    volatile bool fired_ = false;
};

class NamedPipeClient final : public PipeClient {
  public:
    explicit NamedPipeClient(HANDLE pipe) : pipe_(pipe) {}
    ~NamedPipeClient() override {
        DisconnectNamedPipe(pipe_);
        CloseHandle(pipe_);
    }

    ReadResult read_message(char* buffer, size_t capacity,
                            std::chrono::milliseconds limit) override {
        Overlapped ov;
        if (!ov.valid()) return {ReadStatus::failed, 0};
        OVERLAPPED* op = ov.get();
        DWORD bytes = 0;
        DWORD error = ERROR_SUCCESS;
        if (!ReadFile(pipe_, buffer, DWORD(capacity), &bytes, op)) {
            error = GetLastError();
            if (error == ERROR_IO_PENDING)
                error = finish(pipe_, ov, op, DWORD(limit.count()), bytes);
        } else {
            GetOverlappedResult(pipe_, op, &bytes, FALSE);
        }
        if (error == WAIT_TIMEOUT) return {ReadStatus::timed_out, 0};
        // ERROR_MORE_DATA: the message is longer than the request limit.
        if (error != ERROR_SUCCESS || bytes == 0) return {ReadStatus::failed, 0};
        return {ReadStatus::ok, bytes};
    }

    bool write_message(std::string_view reply, std::chrono::milliseconds limit) override {
        Overlapped ov;
        if (!ov.valid()) return false;
        OVERLAPPED* op = ov.get();
        DWORD bytes = 0;
        DWORD error = ERROR_SUCCESS;
        if (!WriteFile(pipe_, reply.data(), DWORD(reply.size()), &bytes, op)) {
            error = GetLastError();
            if (error == ERROR_IO_PENDING)
                error = finish(pipe_, ov, op, DWORD(limit.count()), bytes);
        }
        if (error != ERROR_SUCCESS) return false;
        // Wait until the client has read the reply before the instance is
        // disconnected (disconnecting drops unread data).
        FlushWatchdog watchdog(pipe_, DWORD(limit.count()));
        BOOL flushed = FlushFileBuffers(pipe_);
        return flushed && !watchdog.fired();
    }

    bool caller_is_admin() override {
        // Who is calling is decided from the client's token, never from
        // anything it sent.
        if (!ImpersonateNamedPipeClient(pipe_)) return false;
        BOOL admin = FALSE;
        BOOL system = FALSE;
        BYTE admins_sid[SECURITY_MAX_SID_SIZE];
        BYTE system_sid[SECURITY_MAX_SID_SIZE];
        DWORD size = sizeof admins_sid;
        if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins_sid, &size))
            CheckTokenMembership(nullptr, admins_sid, &admin);
        size = sizeof system_sid;
        if (CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &size))
            CheckTokenMembership(nullptr, system_sid, &system);
        RevertToSelf();
        return admin || system;
    }

  private:
    HANDLE pipe_;
};

class NamedPipeListener final : public PipeListener {
  public:
    NamedPipeListener() {
        security_.nLength = sizeof security_;
        security_.bInheritHandle = FALSE;
        ConvertStringSecurityDescriptorToSecurityDescriptorW(
            kPipeSddl, SDDL_REVISION_1, &security_.lpSecurityDescriptor, nullptr);
    }
    ~NamedPipeListener() override {
        if (security_.lpSecurityDescriptor) LocalFree(security_.lpSecurityDescriptor);
    }

    AcceptResult accept(const StopEvent& stop) override {
        if (!security_.lpSecurityDescriptor)
            return {AcceptStatus::create_failed, GetLastError(), nullptr};
        DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
        // The very first instance must create the pipe: if someone else
        // already owns the name, this fails instead of joining their pipe.
        if (first_) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
        HANDLE pipe = CreateNamedPipeW(
            service::kPipeName, open_mode,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, kDefaultClientTimeoutMs,
            &security_);
        if (pipe == INVALID_HANDLE_VALUE)
            return {AcceptStatus::create_failed, GetLastError(), nullptr};
        first_ = false;

        Overlapped ov;
        OVERLAPPED* op = ov.get();
        bool connected = ConnectNamedPipe(pipe, op) != FALSE;
        if (!connected) {
            DWORD error = GetLastError();
            if (error == ERROR_PIPE_CONNECTED) {
                connected = true;
            } else if (error == ERROR_IO_PENDING) {
                HANDLE waits[2] = {ov.event(), reinterpret_cast<HANDLE>(stop.native())};
                DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
                DWORD bytes = 0;
                if (which == WAIT_OBJECT_0) {
                    connected = GetOverlappedResult(pipe, op, &bytes, FALSE) != FALSE;
                } else {
                    CancelIoEx(pipe, op);
                    GetOverlappedResult(pipe, op, &bytes, TRUE);
                    CloseHandle(pipe);
                    return {AcceptStatus::stopped, 0, nullptr};
                }
            }
        }
        if (!connected) {
            CloseHandle(pipe);
            return {AcceptStatus::wait_failed, 0, nullptr};
        }
        return {AcceptStatus::connected, 0, std::make_unique<NamedPipeClient>(pipe)};
    }

  private:
    SECURITY_ATTRIBUTES security_{};
    bool first_ = true;
};

}  // namespace

std::string pipe_address() {
    return to_utf8(service::kPipeName);
}

std::unique_ptr<PipeListener> make_pipe_listener() {
    return std::make_unique<NamedPipeListener>();
}

}  // namespace tirn::platform
