/*
 * Checks an argument against the character set of its rule, and for some rules a length range,
 * without parsing its structure: 1.2.3.4.5 passes as an address list. passes() picks the rule's
 * case, and small predicates decide character by character. read_number() stands apart and rejects
 * nothing; it takes whatever digits lead the text.
 */
#include "arg_rules.h"

#include <algorithm>

namespace tirn::service {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// Plain ASCII ranges, so the result does not depend on the locale and accented letters fail.
bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_control(char c) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and count
    // as a control character.
    return static_cast<unsigned char>(c) < 0x20;
}
bool in(char c, std::string_view set) {
    return set.find(c) != std::string_view::npos;
}

// True for an empty view, so a rule without a length or empty check, such as port_list, accepts an
// empty argument.
template <typename Pred>
bool all_of(std::string_view v, Pred pred) {
    return std::all_of(v.begin(), v.end(), pred);
}

bool length_between(std::string_view v, size_t lo, size_t hi) {
    return v.size() >= lo && v.size() <= hi;
}

// Adapter names go inside single or double quotes of PowerShell and netsh
// command lines, so no quote of any kind and no wildcard may appear: only a
// fixed safe set of characters passes.
bool is_adapter_char(char c) {
    return is_letter(c) || is_digit(c) || in(c, " -_.()#");
}

}  // namespace

bool passes(ArgRule rule, std::string_view v) {
    switch (rule) {
        case ArgRule::any:
            return true;
        case ArgRule::address_list:
            return length_between(v, 1, 511) &&
                   all_of(v, [](char c) { return is_hex(c) || in(c, ",./:"); });
        case ArgRule::port_list:
            return all_of(v, [](char c) { return is_digit(c) || c == ','; });
        case ArgRule::dns_server_list:
            return all_of(v, [](char c) { return is_hex(c) || in(c, ".:, "); });
        case ArgRule::adapter_name:
            return length_between(v, 1, 255) && all_of(v, is_adapter_char);
        case ArgRule::path:
            return !v.empty() && all_of(v, [](char c) { return c != '"' && !is_control(c); });
        case ArgRule::tunnel_name:
            return length_between(v, 1, 32) &&
                   all_of(v, [](char c) { return is_letter(c) || is_digit(c) || in(c, "_=+.-"); });
        case ArgRule::security_descriptor:
            return all_of(v, [](char c) { return is_letter(c) || is_digit(c) || in(c, ":;()-"); });
        case ArgRule::service_name:
            return length_between(v, 1, 256) &&
                   all_of(v, [](char c) { return is_letter(c) || is_digit(c) || in(c, "$_-."); });
        case ArgRule::server_address:
            return all_of(v, [](char c) { return is_letter(c) || is_digit(c) || in(c, ".-:"); });
        case ArgRule::credential:
            return all_of(v, [](char c) { return c != '"' && !is_control(c); });
        case ArgRule::auth_method:
            return all_of(v, is_letter);
    }
    // Reached only by a value outside the enum, which is refused.
    return false;
}

unsigned long read_number(std::string_view value) {
    unsigned long n = 0;
    // Stops at the first non-digit: "12abc" gives 12, while "abc", "-5" and an empty value give 0.
    for (char c : value) {
        if (!is_digit(c)) break;
        n = n * 10 + unsigned(c - '0');
    }
    return n;
}

}  // namespace tirn::service
