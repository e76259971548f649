// The named pipe on Windows, with the kernel32 calls the service expects of
// its clients: open (waiting on a busy pipe), one write, a peek/read loop.
#include "platform/service_pipe_exchange.h"

#include <windows.h>

#include <string>
#include <thread>

#include "protocol/service_protocol.h"

namespace tirn::platform {

namespace {

// The protocol's pipe name, as the wide string the API takes (ASCII only).
const std::wstring kPipeName(protocol::kPipeName,
                             protocol::kPipeName + sizeof protocol::kPipeName - 1);

// Closes the pipe on every way out of the exchange. Copies are forbidden because two owners would
// close the same handle twice.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

  private:
    HANDLE h_;
};

}  // namespace

// Sends one request line, then collects bytes until a newline arrives or the pipe ends. The reply
// is returned as read, so it may hold bytes after the newline, or no newline if the service closed
// early.
std::optional<std::string> pipe_round_trip(std::string_view request, const PipeCall& call) {
    using clock = PipeCall::Clock;

    HANDLE opened = INVALID_HANDLE_VALUE;
    for (;;) {
        if (!call.wanted()) return std::nullopt;
        opened = CreateFileW(kPipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        if (opened != INVALID_HANDLE_VALUE) break;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(call.deadline - clock::now());
        // Only a busy pipe is worth waiting for. At least 1 ms must be left, because
        // WaitNamedPipeW takes 0 as the pipe's default timeout, not as no wait.
        if (GetLastError() != ERROR_PIPE_BUSY || left.count() < 1) return std::nullopt;
        // The result does not matter: another client may take the free instance first, so the loop
        // tries to open again either way.
        WaitNamedPipeW(kPipeName.c_str(), DWORD(left.count()));
    }
    Handle pipe(opened);

    std::string message = std::string(request) + "\r\n";
    DWORD written = 0;
    if (!WriteFile(pipe.get(), message.data(), DWORD(message.size()), &written, nullptr))
        return std::nullopt;

    std::string collected;
    char chunk[4096];
    for (;;) {
        DWORD available = 0;
        // Peeking first keeps ReadFile from blocking on an empty pipe, so the deadline and the
        // abandoned flag are looked at about every 5 ms.
        if (!PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr)) break;
        if (available > 0) {
            DWORD n = 0;
            DWORD want = available < sizeof chunk ? available : DWORD(sizeof chunk);
            // ERROR_MORE_DATA means that part of a message was read; the bytes are kept and the
            // rest comes in the next round.
            if (!ReadFile(pipe.get(), chunk, want, &n, nullptr) &&
                GetLastError() != ERROR_MORE_DATA)
                break;
            collected.append(chunk, n);
            if (collected.find('\n') != std::string::npos) break;
            continue;
        }
        if (clock::now() >= call.deadline || call.abandoned) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (collected.empty()) return std::nullopt;
    return collected;
}

}  // namespace tirn::platform
