#include "command_table.h"

namespace tirn::service {

namespace {

using enum ArgRule;
using enum Access;

std::string ping(const Args&) {
    return reply::kPong;
}

// Accepted for compatibility with older clients; metrics are left alone.
std::string split_set_metric(const Args&) {
    return reply::kOk;
}

// Verbs the application never sends (it uses its own DNS, IKEv2 and service
// paths) are administrator-only: any interactive user can reach the pipe, and
// none of them needs these to make LocalSystem change the machine.
constexpr Command kCommands[] = {
    // verb                min  access         argument rules           secret  handler
    {"PING", 1, anyone, rules({}), 0, ping},
    {"SPLIT_SET_METRIC", 2, administrator, rules({any}), 0, split_set_metric},
};

}  // namespace

std::optional<std::string_view> Args::get(size_t i) const {
    if (i >= fields_.count) return std::nullopt;
    std::string_view value = fields_.field[i];
    ArgRule rule = i - 1 < rules_.size() ? rules_[i - 1] : any;
    if (!passes(rule, value)) return std::nullopt;
    return value;
}

std::span<const Command> command_table() {
    return kCommands;
}

const Command* find_command(std::span<const Command> table, std::string_view verb) {
    for (const Command& c : table)
        if (c.verb == verb) return &c;
    return nullptr;
}

std::string reply::unknown_command(std::string_view verb) {
    return "ERROR|Unknown command: " + std::string(verb);
}

}  // namespace tirn::service
