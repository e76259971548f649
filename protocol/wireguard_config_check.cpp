/*
 * Decides whether a WireGuard configuration may be used by reading it line by line against a fixed
 * table of keys, stopping at the first rule it breaks. Size and control characters are checked
 * over the whole text first. Then each line loses its comment and outer blanks and is taken either
 * as a section header or as a key with a value. A key is looked up in kKeys, whose rule gives its
 * section, whether it may repeat and which shape function judges the value. SectionState remembers
 * what the open section has had, and is checked for required keys when the next header or the end
 * of the text closes it.
 */
#include "protocol/wireguard_config_check.h"

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>

namespace tirn::protocol {

namespace {

// none is the state before the first header; no entry in kKeys uses it.
enum class Section { none, interface, peer };

// Each shape needs a case in both shape_ok() and shape_text(). Without one, values of a new shape
// are refused as "malformed".
enum class Shape {
    key32,      // base64 of 32 bytes
    port,       // 0 to 65535
    fwmark,     // "off" or a 32-bit number, decimal or 0x hex
    addresses,  // list of IP or IP/prefix
    resolvers,  // list of IP or search domain
    mtu,        // 576 to 65535
    endpoint,   // host:port, IPv6 hosts in brackets
    keepalive,  // "off" or 0 to 65535 seconds
};

// One row of the allow-list. A key's position in kKeys is also its index in SectionState::seen.
struct KeyRule {
    std::string_view name;
    Section section;
    Shape shape;
    bool repeatable;  // lists: each line adds to the list
    bool required;
};

// WireGuard's own keys: the only ones that pass.
constexpr KeyRule kKeys[] = {
    {"PrivateKey", Section::interface, Shape::key32, false, true},
    {"ListenPort", Section::interface, Shape::port, false, false},
    {"FwMark", Section::interface, Shape::fwmark, false, false},
    {"Address", Section::interface, Shape::addresses, true, false},
    {"DNS", Section::interface, Shape::resolvers, true, false},
    {"MTU", Section::interface, Shape::mtu, false, false},
    {"PublicKey", Section::peer, Shape::key32, false, true},
    {"PresharedKey", Section::peer, Shape::key32, false, false},
    {"AllowedIPs", Section::peer, Shape::addresses, true, false},
    {"Endpoint", Section::peer, Shape::endpoint, false, false},
    {"PersistentKeepalive", Section::peer, Shape::keepalive, false, false},
};
// Taken from the table itself, so the seen array grows along with kKeys when a key is added.
constexpr size_t kKeyCount = std::size(kKeys);

// Keys the WireGuard tools act on that never pass (they run programs as
// LocalSystem, pick routing tables or write the file back). Listed only so
// the refusal can name them: anything not in kKeys is refused either way.
constexpr std::string_view kNamedRefusals[] = {"PreUp",    "PostUp", "PreDown",
                                               "PostDown", "Table",  "SaveConfig"};

// ASCII only and independent of the locale; other bytes come back unchanged.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex(char c) {
    return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f');
}

// Drops spaces and tabs only. A carriage return is not blank here, so check_wireguard_config()
// removes it before trimming.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Decimal digits only (no sign, no spaces), at most ten of them.
std::optional<uint64_t> decimal(std::string_view s) {
    // Ten digits hold the largest 32-bit number, 4294967295, and even 9999999999 fits in uint64_t,
    // so the sum below cannot overflow.
    if (s.empty() || s.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

// Both bounds are inclusive. Text that is not a plain decimal number is simply out of range.
bool number_in(std::string_view s, uint64_t low, uint64_t high) {
    std::optional<uint64_t> n = decimal(s);
    return n && *n >= low && *n <= high;
}

// Returns the six-bit value of a digit of the standard alphabet, or -1 for anything else, '='
// included.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (is_digit(c)) return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// 32 bytes are 43 base64 digits and one '='; the last digit carries two
// unused bits, which must be zero (the canonical form WireGuard writes).
bool is_key32(std::string_view s) {
    if (s.size() != 44 || s[43] != '=') return false;
    for (size_t i = 0; i < 43; ++i)
        if (base64_value(s[i]) < 0) return false;
    // 43 digits of six bits make 258 bits, two more than 256. A final 'E' (4, binary 000100)
    // passes, while 'F' (5, binary 000101) has a spare bit set and is refused.
    return (base64_value(s[42]) & 0x3) == 0;
}

bool is_ipv4(std::string_view s) {
    int parts = 0;
    while (true) {
        size_t dot = s.find('.');
        std::string_view part = s.substr(0, dot);
        // A leading zero is refused because some parsers read "010" as octal 8. The empty test
        // catches "1..2" and a trailing dot.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        if (!number_in(part, 0, 255)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    return parts == 4;
}

// Groups of one side of "::" (or of the whole address): -1 when malformed.
// `v4_tail`: the last group may be a dotted IPv4 address (two groups).
int ipv6_groups(std::string_view s, bool v4_tail) {
    // An empty side is valid: "::1" has nothing before the gap and "::" has nothing on either
    // side.
    if (s.empty()) return 0;
    int groups = 0;
    while (true) {
        size_t colon = s.find(':');
        std::string_view group = s.substr(0, colon);
        const bool last = colon == std::string_view::npos;
        if (last && v4_tail && group.find('.') != std::string_view::npos)
            return is_ipv4(group) ? groups + 2 : -1;
        if (group.empty() || group.size() > 4) return -1;
        for (char c : group)
            if (!is_hex(c)) return -1;
        ++groups;
        if (last) return groups;
        s.remove_prefix(colon + 1);
    }
}

bool is_ipv6(std::string_view s) {
    // 45 characters is the longest form: six groups of four digits with their colons (30) and a
    // 15-character IPv4 tail.
    if (s.size() < 2 || s.size() > 45) return false;
    size_t gap = s.find("::");
    if (gap == std::string_view::npos) return ipv6_groups(s, true) == 8;
    std::string_view head = s.substr(0, gap);
    std::string_view tail = s.substr(gap + 2);
    // A second "::" would leave the number of zero groups on each side ambiguous.
    if (tail.find("::") != std::string_view::npos) return false;
    int before = ipv6_groups(head, false);
    int after = ipv6_groups(tail, true);
    // At most 7 written groups, so that "::" stands for at least one. "fe80::1" gives 1 + 1 = 2
    // and passes; eight groups plus a gap do not.
    return before >= 0 && after >= 0 && before + after <= 7;
}

bool is_ip(std::string_view s) {
    return is_ipv4(s) || is_ipv6(s);
}

// An address with an optional prefix length ("10.0.0.2/32", "::/0").
bool is_address(std::string_view s) {
    size_t slash = s.find('/');
    std::string_view ip = s.substr(0, slash);
    if (slash == std::string_view::npos) return is_ip(ip);
    std::string_view prefix = s.substr(slash + 1);
    if (prefix.size() > 3) return false;
    if (is_ipv4(ip)) return number_in(prefix, 0, 32);
    return is_ipv6(ip) && number_in(prefix, 0, 128);
}

// Letters, digits and '-' in dot-separated labels; a name of digits and dots
// only must be a valid IPv4 address instead.
bool is_host_name(std::string_view s) {
    if (s.empty() || s.size() > 253) return false;
    bool all_numeric = true;
    while (true) {
        size_t dot = s.find('.');
        std::string_view label = s.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            const char l = lower(c);
            if (!(is_digit(c) || (l >= 'a' && l <= 'z') || c == '-')) return false;
            if (!is_digit(c)) all_numeric = false;
        }
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    return !all_numeric;
}

bool is_endpoint(std::string_view s) {
    std::string_view host;
    std::string_view port;
    if (!s.empty() && s.front() == '[') {
        size_t close = s.find(']');
        // The port must follow the bracket directly. In "[::1]:51820" the bracket closes at index
        // 4, the colon is at 5 and the port starts at 6.
        if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':')
            return false;
        host = s.substr(1, close - 1);
        port = s.substr(close + 2);
        if (!is_ipv6(host)) return false;
    } else {
        // Splitting at the last colon leaves the other colons of an unbracketed IPv6 address in
        // the host, where neither test below accepts them.
        size_t colon = s.rfind(':');
        if (colon == std::string_view::npos) return false;
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
        if (!is_ipv4(host) && !is_host_name(host)) return false;
    }
    // Port 0 is refused here, unlike for ListenPort, and the length limit stops padding with zeros
    // beyond five digits.
    return port.size() <= 5 && number_in(port, 1, 65535);
}

// Comma-separated, each element trimmed and none empty.
bool is_list_of(std::string_view s, bool (*element)(std::string_view)) {
    // After a trailing comma the rest is empty and goes through element() once more, which refuses
    // it. An empty value fails the same way.
    while (true) {
        size_t comma = s.find(',');
        if (!element(trim(s.substr(0, comma)))) return false;
        if (comma == std::string_view::npos) return true;
        s.remove_prefix(comma + 1);
    }
}

bool is_resolver(std::string_view s) {
    return is_ip(s) || is_host_name(s);
}

bool is_fwmark(std::string_view s) {
    if (same_ignoring_case(s, "off")) return true;
    // "0x" with no digits skips this branch and then fails as a decimal number. Eight hex digits
    // are exactly 32 bits.
    if (s.size() > 2 && s[0] == '0' && lower(s[1]) == 'x') {
        std::string_view hex = s.substr(2);
        if (hex.size() > 8) return false;
        for (char c : hex)
            if (!is_hex(c)) return false;
        return true;
    }
    return number_in(s, 0, 0xFFFFFFFFull);
}

// Picks the test for a value that is already trimmed. List shapes test each element on its own.
bool shape_ok(Shape shape, std::string_view value) {
    switch (shape) {
        case Shape::key32:
            return is_key32(value);
        case Shape::port:
            return number_in(value, 0, 65535);
        case Shape::fwmark:
            return is_fwmark(value);
        case Shape::addresses:
            return is_list_of(value, is_address);
        case Shape::resolvers:
            return is_list_of(value, is_resolver);
        case Shape::mtu:
            return number_in(value, 576, 65535);
        case Shape::endpoint:
            return is_endpoint(value);
        case Shape::keepalive:
            return same_ignoring_case(value, "off") || number_in(value, 0, 65535);
    }
    return false;
}

// The texts describe the expected form and never quote the value, which may be a private key.
const char* shape_text(Shape shape) {
    switch (shape) {
        case Shape::key32:
            return "not a base64 key of 32 bytes";
        case Shape::port:
            return "not a port number";
        case Shape::fwmark:
            return "not a 32-bit mark or \"off\"";
        case Shape::addresses:
            return "not a list of addresses";
        case Shape::resolvers:
            return "not a list of resolver addresses or search domains";
        case Shape::mtu:
            return "not an MTU from 576 to 65535";
        case Shape::endpoint:
            return "not a host:port endpoint";
        case Shape::keepalive:
            return "not an interval in seconds or \"off\"";
    }
    return "malformed";
}

const char* section_name(Section section) {
    return section == Section::peer ? "[Peer]" : "[Interface]";
}

WireGuardConfigCheck refuse(std::string reason) {
    return {false, std::move(reason)};
}

WireGuardConfigCheck refuse_at(size_t line, const std::string& why) {
    return refuse("line " + std::to_string(line) + ": " + why);
}

// Control characters anywhere (a CR only as part of CR LF); DEL too.
std::optional<size_t> first_control_line(std::string_view text) {
    size_t line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        // Compared as unsigned: a signed char would make bytes from 0x80 up negative and thus
        // "below 0x20". Such bytes pass here, so comments may hold UTF-8.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            continue;
        }
        if (c == '\t') continue;
        // A CR as the very last byte has no LF after it and is refused.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c < 0x20 || c == 0x7F) return line;
    }
    return std::nullopt;
}

// Made anew for each header, so two [Peer] sections may each have their own PublicKey.
struct SectionState {
    Section section = Section::none;
    size_t header_line = 0;
    std::array<bool, kKeyCount> seen{};
};

// The required keys of the section that just ended.
std::optional<WireGuardConfigCheck> missing_required(const SectionState& s) {
    if (s.section == Section::none) return std::nullopt;
    for (size_t k = 0; k < kKeyCount; ++k)
        if (kKeys[k].section == s.section && kKeys[k].required && !s.seen[k])
            return refuse_at(s.header_line, std::string(section_name(s.section)) + " has no " +
                                                std::string(kKeys[k].name));
    return std::nullopt;
}

}  // namespace

WireGuardConfigCheck check_wireguard_config(std::string_view text) {
    // Comes first, so that oversized text is never scanned.
    if (text.size() > kMaxWireGuardConfigBytes) return refuse("the configuration is too large");
    if (std::optional<size_t> line = first_control_line(text))
        return refuse_at(*line, "control character");

    SectionState current;
    bool had_interface = false;
    bool had_peer = false;
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // On the last line `end` is npos, and npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        // The comment is cut before the ASCII test, which is why non-ASCII text is accepted after
        // '#' only.
        line = line.substr(0, line.find('#'));
        for (char c : line)
            if (static_cast<unsigned char>(c) >= 0x80)
                return refuse_at(number, "non-ASCII text outside a comment");
        line = trim(line);
        if (line.empty()) continue;

        if (line.front() == '[') {
            Section next = Section::none;
            if (same_ignoring_case(line, "[Interface]")) next = Section::interface;
            if (same_ignoring_case(line, "[Peer]")) next = Section::peer;
            if (next == Section::none) return refuse_at(number, "unknown section");
            if (next == Section::interface && had_interface)
                return refuse_at(number, "a second [Interface]");
            // Together with the test above, this leaves one order: a single [Interface], then the
            // peers.
            if (next == Section::peer && !had_interface)
                return refuse_at(number, "[Peer] before [Interface]");
            // The closing section must be checked before `current` is replaced, or its seen flags
            // would be lost.
            if (auto missing = missing_required(current)) return *missing;
            current = SectionState{next, number, {}};
            had_interface = true;
            had_peer = had_peer || next == Section::peer;
            continue;
        }

        if (current.section == Section::none) return refuse_at(number, "text outside a section");
        // Splits at the first '=', because a base64 key ends in '=' itself and must keep it in the
        // value.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return refuse_at(number, "not a key = value line");
        const std::string_view key = trim(line.substr(0, equals));
        const std::string_view value = trim(line.substr(equals + 1));

        size_t k = 0;
        while (k < kKeyCount && !same_ignoring_case(kKeys[k].name, key))
            ++k;
        if (k == kKeyCount) {
            for (std::string_view refused : kNamedRefusals)
                if (same_ignoring_case(refused, key))
                    return refuse_at(number, std::string(refused) + " is not allowed");
            // The unknown key's text is never repeated: a mistyped line may
            // hold a key before its '='.
            return refuse_at(number, "unknown key");
        }
        const KeyRule& rule = kKeys[k];
        const std::string name(rule.name);
        // Tested before the repeat check, since seen[k] means something only for keys of the
        // current section.
        if (rule.section != current.section)
            return refuse_at(number, name + " belongs in " + section_name(rule.section));
        if (current.seen[k] && !rule.repeatable) return refuse_at(number, name + " given twice");
        // A repeatable key has each of its lines checked separately; the lists are not joined.
        if (!shape_ok(rule.shape, value))
            return refuse_at(number, name + ": " + shape_text(rule.shape));
        current.seen[k] = true;
    }
    // No header follows the last section, so its required keys are checked here. For empty text
    // this passes and the next line refuses.
    if (auto missing = missing_required(current)) return *missing;
    if (!had_interface) return refuse("no [Interface] section");
    if (!had_peer) return refuse("no [Peer] section");
    return {true, {}};
}

}  // namespace tirn::protocol
