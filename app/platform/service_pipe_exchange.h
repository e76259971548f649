// One request and one reply over the service's command pipe, the client side.
// Plain C++ so the Windows implementation builds with the MinGW toolchain.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tirn::platform {

// Opens the pipe (waiting while the service is busy with another client, up
// to the deadline), writes the request, and collects bytes until a line feed
// arrives or the service disconnects, polling every 5 ms. nullopt on any
// failure: pipe absent, deadline passed, nothing received.
std::optional<std::string> pipe_round_trip(std::string_view request,
                                           std::chrono::milliseconds deadline);

}  // namespace tirn::platform
