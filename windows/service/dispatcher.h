// Turns one request message into one reply: trims, logs, splits, checks the
// caller and the arguments against the command table, runs the handler.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "caller.h"
#include "command_table.h"

namespace tirn::service {

// Request handlers and the stop sequence take this lock, so a stop arriving
// in the middle of a request never interleaves with it (the firewall is never
// left half-changed).
std::mutex& operations_lock();

// The request text as it may be logged: the row's secret field left out.
std::string loggable_request(std::string_view trimmed, std::span<const Command> table);

std::string dispatch(std::string_view message, const Caller& caller,
                     std::span<const Command> table = command_table());

// Replies longer than the pipe message limit are cut.
std::string_view cap_reply(std::string_view reply);

}  // namespace tirn::service
