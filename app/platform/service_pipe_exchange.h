// One request and one reply over the service's command pipe, the client side.
// Plain C++ so the Windows implementation builds with the MinGW toolchain.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tirn::platform {

// What the caller fixed when it asked, shared with the worker that carries
// the exchange out: the deadline (a point in time, not a length, so a job
// that waited for a free worker does not get a fresh allowance) and whether
// the caller has stopped waiting for the answer.
struct PipeCall {
    using Clock = std::chrono::steady_clock;

    explicit PipeCall(Clock::time_point due) : deadline(due) {}

    const Clock::time_point deadline;
    std::atomic<bool> abandoned{false};

    // Whether it is still worth opening a connection: nobody would read a
    // reply after the deadline, and a late request would reach the service
    // after the caller had given up (and perhaps sent it another way).
    bool wanted() const { return !abandoned.load() && Clock::now() < deadline; }
};

// Opens the pipe (waiting while the service is busy with another client, up
// to the deadline), writes the request, and collects bytes until a line feed
// arrives or the service disconnects, polling every 5 ms. Never connects once
// the call is no longer wanted, and never waits past its deadline. nullopt on
// any failure: pipe absent, deadline passed, caller gone, nothing received.
std::optional<std::string> pipe_round_trip(std::string_view request, const PipeCall& call);

}  // namespace tirn::platform
