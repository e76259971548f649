// The command pipe on Windows: \\.\pipe\TirnVPNService, message mode, local
// clients only, one instance per connected client plus one standing for the
// next, so the name never lapses while the service runs.
#include "platform/pipe.h"

#include <windows.h>

#include <sddl.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/wide.h"
#include "protocol/service_protocol.h"

namespace tirn::platform {

namespace {

constexpr DWORD kBufferSize = 8192;
constexpr DWORD kDefaultClientTimeoutMs = 5000;

// SYSTEM and Administrators: full access. Interactive users: read and write
// data (0x12019b = generic read/write without FILE_CREATE_PIPE_INSTANCE), so
// they can talk to the service but never host an instance of its pipe.
// Nobody else has access at all.
constexpr wchar_t kPipeSddl[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)";

const std::wstring& pipe_name() {
    static const std::wstring name = to_wide(protocol::kPipeName);
    return name;
}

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

// Waits for a started overlapped operation; cancels it at the limit or when
// the stop event (if any) is signalled. Returns the completion error
// (ERROR_SUCCESS, ERROR_MORE_DATA, ...), WAIT_TIMEOUT, or
// ERROR_OPERATION_ABORTED for a stop.
DWORD finish(HANDLE pipe, Overlapped& ov, OVERLAPPED* op, DWORD limit_ms, DWORD& bytes,
             const StopEvent* stop = nullptr) {
    bytes = 0;
    HANDLE waits[2] = {ov.event(), stop ? reinterpret_cast<HANDLE>(stop->native()) : nullptr};
    DWORD which = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, limit_ms);
    if (which != WAIT_OBJECT_0) {
        CancelIoEx(pipe, op);
        GetOverlappedResult(pipe, op, &bytes, TRUE);
        return which == WAIT_OBJECT_0 + 1 ? ERROR_OPERATION_ABORTED : WAIT_TIMEOUT;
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

// Our instances of the pipe that are open (standing or connected), counted
// under a lock together with creating and closing them: an instance is
// created with FILE_FLAG_FIRST_PIPE_INSTANCE whenever none of ours is open,
// so the service never joins a pipe someone else created under its name.
class Instances {
  public:
    HANDLE create(SECURITY_ATTRIBUTES* security, DWORD& error) {
        std::lock_guard guard(lock_);
        DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
        if (open_ == 0) open_mode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
        HANDLE pipe = CreateNamedPipeW(
            pipe_name().c_str(), open_mode,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, kDefaultClientTimeoutMs, security);
        if (pipe == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            return pipe;
        }
        ++open_;
        return pipe;
    }
    void close(HANDLE pipe) {
        std::lock_guard guard(lock_);
        CloseHandle(pipe);
        --open_;
    }

  private:
    std::mutex lock_;
    size_t open_ = 0;
};

class NamedPipeClient final : public PipeClient {
  public:
    NamedPipeClient(HANDLE pipe, std::shared_ptr<Instances> instances)
        : pipe_(pipe), instances_(std::move(instances)) {}
    ~NamedPipeClient() override {
        DisconnectNamedPipe(pipe_);
        instances_->close(pipe_);
    }

    ReadResult read_message(char* buffer, size_t capacity, std::chrono::milliseconds limit,
                            const StopEvent& stop) override {
        Overlapped ov;
        if (!ov.valid()) return {ReadStatus::failed, 0};
        OVERLAPPED* op = ov.get();
        DWORD bytes = 0;
        DWORD error = ERROR_SUCCESS;
        if (!ReadFile(pipe_, buffer, DWORD(capacity), &bytes, op)) {
            error = GetLastError();
            if (error == ERROR_IO_PENDING)
                error = finish(pipe_, ov, op, DWORD(limit.count()), bytes, &stop);
        } else {
            GetOverlappedResult(pipe_, op, &bytes, FALSE);
        }
        if (error == WAIT_TIMEOUT) return {ReadStatus::timed_out, 0};
        if (error == ERROR_OPERATION_ABORTED) return {ReadStatus::stopped, 0};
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

    FileReader file_reader() override {
        return [pipe = pipe_](const std::string& path, size_t max_bytes) {
            return read_file_as_pipe_client(pipe, path, max_bytes);
        };
    }

    std::string user() override {
        // Impersonation needs a message read first, and a silent client sends
        // none: the user comes from the client process's token instead.
        ULONG pid = 0;
        if (!GetNamedPipeClientProcessId(pipe_, &pid)) return {};
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process) return {};
        std::string sid;
        HANDLE token = nullptr;
        if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
            BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
            DWORD size = 0;
            char* text = nullptr;
            if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
                ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text)) {
                sid = text;
                LocalFree(text);
            }
            CloseHandle(token);
        }
        CloseHandle(process);
        return sid;
    }

    bool still_connected() override {
        // Fails with ERROR_BROKEN_PIPE once the client has closed its end.
        DWORD available = 0;
        return PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr) != FALSE;
    }

  private:
    HANDLE pipe_;
    std::shared_ptr<Instances> instances_;
};

// Several threads may wait at once, each on an instance of its own. An
// instance nobody waits on (a spare) still stands: a client may connect to
// it, and the next thread to wait takes it.
class NamedPipeListener final : public PipeListener {
  public:
    NamedPipeListener() : instances_(std::make_shared<Instances>()) {
        security_.nLength = sizeof security_;
        security_.bInheritHandle = FALSE;
        ConvertStringSecurityDescriptorToSecurityDescriptorW(
            kPipeSddl, SDDL_REVISION_1, &security_.lpSecurityDescriptor, nullptr);
    }
    ~NamedPipeListener() override {
        for (HANDLE pipe : spares_)
            instances_->close(pipe);
        if (security_.lpSecurityDescriptor) LocalFree(security_.lpSecurityDescriptor);
    }

    AcceptResult accept(const StopEvent& stop) override {
        if (!security_.lpSecurityDescriptor)
            return {AcceptStatus::create_failed, GetLastError(), nullptr};
        DWORD error = 0;
        HANDLE pipe = take_instance(error);
        if (pipe == INVALID_HANDLE_VALUE) return {AcceptStatus::create_failed, error, nullptr};

        Overlapped ov;
        OVERLAPPED* op = ov.get();
        bool connected = ConnectNamedPipe(pipe, op) != FALSE;
        if (!connected) {
            DWORD connect_error = GetLastError();
            if (connect_error == ERROR_PIPE_CONNECTED) {
                connected = true;
            } else if (connect_error == ERROR_IO_PENDING) {
                HANDLE waits[2] = {ov.event(), reinterpret_cast<HANDLE>(stop.native())};
                DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
                DWORD bytes = 0;
                if (which == WAIT_OBJECT_0) {
                    connected = GetOverlappedResult(pipe, op, &bytes, FALSE) != FALSE;
                } else {
                    CancelIoEx(pipe, op);
                    GetOverlappedResult(pipe, op, &bytes, TRUE);
                    give_back(pipe);
                    return {AcceptStatus::stopped, 0, nullptr};
                }
            }
        }
        if (!connected) {
            // The client left before it was served. The instance is replaced,
            // the new one created before the old one goes.
            DWORD replace_error = 0;
            HANDLE replacement = instances_->create(&security_, replace_error);
            if (replacement != INVALID_HANDLE_VALUE) {
                instances_->close(pipe);
                give_back(replacement);
            } else {
                DisconnectNamedPipe(pipe);
                give_back(pipe);
            }
            return {AcceptStatus::wait_failed, 0, nullptr};
        }
        AcceptResult result{AcceptStatus::connected, 0,
                            std::make_unique<NamedPipeClient>(pipe, instances_)};
        result.next_instance_error = keep_one_standing();
        return result;
    }

    // Every wait includes the stop event, which stays signalled.
    void interrupt() override {}

  private:
    // A spare instance, or a new one; counted as waited on only once it
    // exists.
    HANDLE take_instance(DWORD& error) {
        std::lock_guard guard(lock_);
        HANDLE pipe = INVALID_HANDLE_VALUE;
        if (!spares_.empty()) {
            pipe = spares_.back();
            spares_.pop_back();
        } else {
            pipe = instances_->create(&security_, error);
            if (pipe == INVALID_HANDLE_VALUE) return pipe;
        }
        ++waiting_;
        return pipe;
    }

    // An instance no longer waited on that stands on as a spare.
    void give_back(HANDLE pipe) {
        std::lock_guard guard(lock_);
        --waiting_;
        spares_.push_back(pipe);
    }

    // Called when the instance a thread waited on connected: unless another
    // instance stands (a spare, or one another thread waits on), one is
    // created now, before the connected one is handed out, so there is no
    // moment without an instance of ours. The OS error when that failed.
    DWORD keep_one_standing() {
        std::lock_guard guard(lock_);
        --waiting_;
        if (!spares_.empty() || waiting_ > 0) return 0;
        DWORD error = 0;
        HANDLE pipe = instances_->create(&security_, error);
        if (pipe == INVALID_HANDLE_VALUE) return error;
        spares_.push_back(pipe);
        return 0;
    }

    SECURITY_ATTRIBUTES security_{};
    std::shared_ptr<Instances> instances_;
    std::mutex lock_;
    std::vector<HANDLE> spares_;
    size_t waiting_ = 0;
};

}  // namespace

std::string pipe_address() {
    return protocol::kPipeName;
}

std::unique_ptr<PipeListener> make_pipe_listener() {
    return std::make_unique<NamedPipeListener>();
}

}  // namespace tirn::platform
