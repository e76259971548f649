// The service end of the command pipe. Windows: the named pipe
// \\.\pipe\TirnVPNService in message mode; Linux: an AF_UNIX SOCK_SEQPACKET
// socket at $TIRNVPN_PIPE, which keeps message boundaries the same way.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/caller_files.h"
#include "platform/stop_event.h"

namespace tirn::platform {

enum class ReadStatus { ok, failed, timed_out, stopped };

struct ReadResult {
    ReadStatus status;
    size_t length;  // bytes read when ok
};

// One connected client; closing it disconnects the client. Each client is
// served on a thread of its own; one client is never used by two threads.
class PipeClient {
  public:
    virtual ~PipeClient() = default;
    // Reads one message of at most `capacity` bytes, waiting at most `limit`
    // and no longer than until `stop` is signalled. A longer message, a
    // closed connection or a zero-length read count as failed.
    virtual ReadResult read_message(char* buffer, size_t capacity, std::chrono::milliseconds limit,
                                    const StopEvent& stop) = 0;
    // Writes one message and waits until the client has taken it.
    virtual bool write_message(std::string_view reply, std::chrono::milliseconds limit) = 0;
    // Whether the caller is an administrator (LocalSystem or an elevated
    // member of Administrators on Windows, uid 0 on Linux). Decided from the
    // OS's view of the peer, never from anything the client sends.
    virtual bool caller_is_admin() = 0;
    // Reads files with the caller's own rights (see caller_files.h); empty
    // (no files at all) when the caller cannot be told. Use it only on the
    // thread serving this client, while the client is open.
    virtual FileReader file_reader() { return {}; }
    // Who is connected, for the per-user limit: the user's SID on Windows,
    // the uid on Linux, from the OS; empty when it cannot be told (all such
    // clients then share one limit). Never blocks.
    virtual std::string user() = 0;
    // False once the client has closed its end (it no longer waits for a
    // reply). Never blocks.
    virtual bool still_connected() = 0;
};

enum class AcceptStatus { connected, create_failed, wait_failed, stopped };

struct AcceptResult {
    AcceptStatus status;
    unsigned long error;  // OS error for create_failed
    std::unique_ptr<PipeClient> client;
    // Windows: the OS error when the instance that should stand for the next
    // client could not be created (0 when it stands); the next accept tries
    // again. Always 0 on Linux, where the socket itself keeps listening.
    unsigned long next_instance_error = 0;
};

class PipeListener {
  public:
    virtual ~PipeListener() = default;
    // Waits for one client or the stop. Several threads may wait at once;
    // each client goes to one of them. On Windows each waiting thread has an
    // instance of its own, and a new one is created before a connected one
    // is handed out, so an instance of the service's pipe always stands and
    // the name never lapses for someone else to take.
    virtual AcceptResult accept(const StopEvent& stop) = 0;
    // Called once the stop event is signalled: every wait in accept() ends
    // (with `stopped`), now and later.
    virtual void interrupt() = 0;
};

std::unique_ptr<PipeListener> make_pipe_listener();

// The address clients connect to (for messages and tests).
std::string pipe_address();

}  // namespace tirn::platform
