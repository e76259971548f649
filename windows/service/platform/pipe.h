// The service end of the command pipe. Windows: the named pipe
// \\.\pipe\TirnVPNService in message mode; Linux: an AF_UNIX SOCK_SEQPACKET
// socket at $TIRNVPN_PIPE, which keeps message boundaries the same way.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/stop_event.h"

namespace tirn::platform {

enum class ReadStatus { ok, failed, timed_out };

struct ReadResult {
    ReadStatus status;
    size_t length;  // bytes read when ok
};

// One connected client; closing it disconnects the client.
class PipeClient {
  public:
    virtual ~PipeClient() = default;
    // Reads one message of at most `capacity` bytes. A longer message, a
    // closed connection or a zero-length read count as failed.
    virtual ReadResult read_message(char* buffer, size_t capacity,
                                    std::chrono::milliseconds limit) = 0;
    // Writes one message and waits until the client has taken it.
    virtual bool write_message(std::string_view reply, std::chrono::milliseconds limit) = 0;
    // Whether the caller is an administrator (LocalSystem or an elevated
    // member of Administrators on Windows, uid 0 on Linux). Decided from the
    // OS's view of the peer, never from anything the client sends.
    virtual bool caller_is_admin() = 0;
};

enum class AcceptStatus { connected, create_failed, wait_failed, stopped };

struct AcceptResult {
    AcceptStatus status;
    unsigned long error;  // OS error for create_failed
    std::unique_ptr<PipeClient> client;
};

class PipeListener {
  public:
    virtual ~PipeListener() = default;
    // Creates the next pipe instance and waits for one client or the stop event.
    virtual AcceptResult accept(const StopEvent& stop) = 0;
};

std::unique_ptr<PipeListener> make_pipe_listener();

// The address clients connect to (for messages and tests).
std::string pipe_address();

}  // namespace tirn::platform
