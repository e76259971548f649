// The pipe server: one client at a time, one request and one reply each.
#pragma once

#include <chrono>
#include <thread>

#include "platform/pipe.h"
#include "platform/stop_event.h"

namespace tirn::service {

// How long a connected client may take to send its request and to read its
// reply; past that it is dropped so one stuck client can't freeze the service.
inline constexpr std::chrono::milliseconds kClientLimit{5000};

// Serves until the stop event is signalled.
void run_pipe_server(const platform::StopEvent& stop,
                     std::chrono::milliseconds client_limit = kClientLimit);

// Handles one connected client: read, dispatch, reply.
void serve_client(platform::PipeClient& client, std::chrono::milliseconds client_limit);

}  // namespace tirn::service
