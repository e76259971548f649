/*
 * Carries one request from raw text to reply: the verb picks a row of the command table, the row
 * decides what may be logged, who may call and which arguments must be present, and only then is
 * the operations lock taken. The stop flag and the client are checked under that lock, just before
 * the handler runs. Each earlier return is a refusal that has run no handler.
 */
#include "dispatcher.h"

#include <algorithm>
#include <atomic>

#include "service_log.h"

namespace tirn::service {

namespace {

// Nothing here clears it: once set, refusal lasts as long as the process.
std::atomic<bool> g_refusing{false};
// An atomic built on a hidden lock could deadlock if the signal interrupted a thread holding it,
// so such a platform fails to build.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

std::string verb_text(const Fields& fields) {
    return std::string(fields.verb());
}

}  // namespace

const Caller Caller::user{false, {}};
const Caller Caller::administrator{true, {}};

std::timed_mutex& operations_lock() {
    static std::timed_mutex lock;
    return lock;
}

void refuse_operations() {
    g_refusing.store(true);
}

// Field 0 is the verb, so secret_field 0 can mean "no secret". With secret_field 3, fields 0, 1
// and 2 are joined again; std::min covers a request too short to reach the secret.
std::string loggable_request(std::string_view trimmed, std::span<const Command> table) {
    Fields fields = split_fields(trimmed);
    const Command* command = find_command(table, fields.verb());
    if (!command || command->secret_field == 0) return std::string(trimmed);
    // Fields after the secret stay out too: with a separator inside the
    // secret, its tail would sit there.
    std::string text;
    for (size_t i = 0; i < std::min(fields.count, command->secret_field); ++i) {
        if (i > 0) text += protocol::kFieldSeparator;
        text += fields.field[i];
    }
    return text;
}

std::optional<std::string> dispatch(std::string_view message, const Caller& caller,
                                    const Turn& turn, std::span<const Command> table) {
    std::string_view line = trim_line_breaks(message);
    Fields fields = split_fields(line);
    const Command* command = find_command(table, fields.verb());

    // Before anything is logged: a separator inside a field would move a
    // secret into a logged column.
    if (command && command->secret_field != 0 && fields.count > command->max_fields) {
        log_text("Refused " + verb_text(fields) + ": more fields than the verb takes");
        return reply::kTooManyFields;
    }
    log_text("Received command: " + loggable_request(line, table));

    if (!command) return reply::unknown_command(fields.verb());
    if (command->access == Access::administrator && !caller.is_admin) {
        log_text("Refused " + verb_text(fields) + ": the caller is not an administrator");
        return reply::kAccessDenied;
    }
    Args args(fields, command->rules, caller);
    if (fields.count < command->min_fields) return reply::unknown_command(fields.verb());
    // min_fields counts the verb: 3 means arguments 1 and 2 must both be accepted by args.get.
    for (size_t i = 1; i < command->min_fields; ++i)
        if (!args.get(i)) return reply::unknown_command(fields.verb());

    std::unique_lock guard(operations_lock(), std::defer_lock);
    // The maximum time point stands for "no deadline" and takes the plain blocking lock.
    if (turn.deadline == Turn::Clock::time_point::max())
        guard.lock();
    else if (!guard.try_lock_until(turn.deadline)) {
        log_text("Gave up on " + verb_text(fields) + ": its turn did not come before the deadline");
        return reply::kBusy;
    }
    // Read only with the lock held, so a request that was already queued when the stop began is
    // refused too.
    if (g_refusing.load()) {
        log_text("Refused " + verb_text(fields) + ": the service is stopping");
        return reply::kStopping;
    }
    if (turn.client_present && !turn.client_present()) {
        log_text("Skipped " + verb_text(fields) + ": the client hung up before its turn");
        return std::nullopt;
    }
    // The guard is still held here and is released only after the handler has built its reply.
    return command->handler(args);
}

std::string dispatch(std::string_view message, const Caller& caller,
                     std::span<const Command> table) {
    // A default Turn has no client check, so nullopt cannot come back and value_or only unwraps
    // the reply.
    return dispatch(message, caller, Turn{}, table).value_or(std::string());
}

std::string_view cap_reply(std::string_view reply) {
    // The result is a view into the caller's text, which must outlive it.
    return reply.substr(0, kMaxReplyBytes);
}

}  // namespace tirn::service
