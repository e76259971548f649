// The verbs the service answers, one row each: how many fields make the verb
// recognised, who may call it, the syntax rule of each argument, which field
// must never reach the log, and the handler.
#pragma once

#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "arg_rules.h"
#include "caller.h"
#include "protocol/service_protocol.h"
#include "request.h"

namespace tirn::service {

// The arguments of one request as the handler sees them: an argument that is
// missing or failed its rule reads as absent. The views point into the
// request buffer and must be copied by anything that keeps them.
class Args {
  public:
    Args(const Fields& fields, std::span<const ArgRule> rules, const Caller& caller = Caller::user)
        : fields_(fields), rules_(rules), caller_(caller) {}
    // Argument i (1 = first field after the verb).
    std::optional<std::string_view> get(size_t i) const;
    std::string_view get_or(size_t i, std::string_view fallback) const {
        return get(i).value_or(fallback);
    }
    size_t field_count() const { return fields_.count; }
    // Who sent the request.
    const Caller& caller() const { return caller_; }

  private:
    const Fields& fields_;
    std::span<const ArgRule> rules_;
    const Caller& caller_;
};

using Handler = std::string (*)(const Args& args);

enum class Access { anyone, administrator };

struct Command {
    std::string_view verb;
    size_t min_fields;  // verb included
    Access access;
    std::array<ArgRule, kMaxFields - 1> rules;  // per argument, from field 1
    size_t secret_field;                        // 0 when every field may be logged
    Handler handler;
    // The most fields the verb takes (verb included). Only enforced for a row
    // with a secret field: more fields there mean a `|` inside a field, which
    // would shift the secret into a column that is logged.
    size_t max_fields = kMaxFields;
};

std::span<const Command> command_table();
const Command* find_command(std::span<const Command> table, std::string_view verb);

// Builds the per-argument rule array of a row.
constexpr std::array<ArgRule, kMaxFields - 1> rules(std::initializer_list<ArgRule> list) {
    std::array<ArgRule, kMaxFields - 1> out{};
    size_t i = 0;
    for (ArgRule r : list)
        out[i++] = r;
    return out;
}

// Every reply text comes from the protocol header the application shares.
namespace reply = protocol::reply;

}  // namespace tirn::service
