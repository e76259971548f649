// The pipe server: one request and one reply per connection, clients served
// at the same time, each by a thread of its own while it is served; the
// handlers still run one at a time under the operations lock (dispatcher.h).
#pragma once

#include <chrono>
#include <cstddef>

#include "dispatcher.h"
#include "platform/pipe.h"
#include "platform/stop_event.h"

namespace tirn::service {

struct PipeServerLimits {
    // Clients served at once, and how many of them one user may hold. Over
    // either limit a client is disconnected at once, without a reply.
    size_t clients = 64;
    size_t clients_per_user = 16;
    // From the connection on, for reading the request and waiting for the
    // operations lock (the handler's own work does not count). Longer than
    // any wait of the application's client, which gives up by then.
    std::chrono::milliseconds deadline{30000};
};

// A reply always gets at least this long to be taken, even when the
// request's deadline is (nearly) spent.
inline constexpr std::chrono::milliseconds kReplyAllowance{1000};

// Serves until the stop event is signalled; returns once every client being
// served is finished.
void run_pipe_server(const platform::StopEvent& stop, const PipeServerLimits& limits = {});

// Handles one connected client: read, dispatch, reply, with `deadline` for
// the read and the wait for the lock.
void serve_client(platform::PipeClient& client, Turn::Clock::time_point deadline,
                  const platform::StopEvent& stop);

}  // namespace tirn::service
