#include "dispatcher.h"

#include "service_log.h"

namespace tirn::service {

const Caller Caller::user{false, {}};
const Caller Caller::administrator{true, {}};

std::mutex& operations_lock() {
    static std::mutex lock;
    return lock;
}

std::string loggable_request(std::string_view trimmed, std::span<const Command> table) {
    Fields fields = split_fields(trimmed);
    const Command* command = find_command(table, fields.verb());
    if (!command || command->secret_field == 0 || command->secret_field >= fields.count)
        return std::string(trimmed);
    std::string text;
    for (size_t i = 0; i < fields.count; ++i) {
        if (i == command->secret_field) continue;
        if (!text.empty()) text += '|';
        text += fields.field[i];
    }
    return text;
}

std::string dispatch(std::string_view message, const Caller& caller,
                     std::span<const Command> table) {
    std::string_view line = trim_line_breaks(message);
    log("Received command: %s", loggable_request(line, table).c_str());

    Fields fields = split_fields(line);
    const Command* command = find_command(table, fields.verb());
    if (!command) return reply::unknown_command(fields.verb());

    if (command->access == Access::administrator && !caller.is_admin) {
        log("Refused %.*s: the caller is not an administrator", int(fields.verb().size()),
            fields.verb().data());
        return reply::kAccessDenied;
    }

    Args args(fields, command->rules, caller);
    if (fields.count < command->min_fields) return reply::unknown_command(fields.verb());
    for (size_t i = 1; i < command->min_fields; ++i)
        if (!args.get(i)) return reply::unknown_command(fields.verb());

    std::lock_guard guard(operations_lock());
    return command->handler(args);
}

std::string_view cap_reply(std::string_view reply) {
    return reply.substr(0, kMaxReplyBytes);
}

}  // namespace tirn::service
