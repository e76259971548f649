// Turns one request message into one reply: trims, logs, splits, checks the
// caller and the arguments against the command table, waits for its turn,
// runs the handler.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "caller.h"
#include "command_table.h"

namespace tirn::service {

// Request handlers and the stop sequence take this lock, so requests from
// clients served at the same time run one after the other, and a stop never
// interleaves with a request (the firewall is never left half-changed).
std::timed_mutex& operations_lock();

// The stop sequence's first step, before it takes the operations lock: every
// request that gets the lock afterwards is refused (reply::kStopping) and
// runs nothing, so no handler runs after the teardown. Async-signal-safe.
void refuse_operations();

// How a request from a pipe client waits for its turn.
struct Turn {
    using Clock = std::chrono::steady_clock;
    // The lock is waited for until then; past it the reply is reply::kBusy.
    Clock::time_point deadline = Clock::time_point::max();
    // Asked once the lock is held, just before the handler would run: false
    // when the client has hung up, and then nothing runs.
    std::function<bool()> client_present;
};

// The request text as it may be logged: for a row with a secret field, the
// secret and every field after it left out.
std::string loggable_request(std::string_view trimmed, std::span<const Command> table);

// The reply to one request; nullopt when the client hung up before its turn
// (nothing ran and there is nobody to answer).
std::optional<std::string> dispatch(std::string_view message, const Caller& caller,
                                    const Turn& turn,
                                    std::span<const Command> table = command_table());

// The same without a deadline or a client to check, for tests.
std::string dispatch(std::string_view message, const Caller& caller,
                     std::span<const Command> table = command_table());

// Replies longer than the pipe message limit are cut.
std::string_view cap_reply(std::string_view reply);

}  // namespace tirn::service
