/*
 * Screens a parsed configuration against one constant table of permitted options and writes the
 * accepted entries back as text. screen_config has the reader split the text, then passes the
 * entries to check_entry in order and stops at the first refusal; a connection block sends its
 * inner entries through the same check. Option lines go on to check_option, which tests argument
 * count, argument form and final line length. render_config does no checking of its own, so
 * entries must be screened first. Nothing here keeps state between calls.
 */
#include "protocol/openvpn_options.h"

#include <algorithm>
#include <cstdint>

namespace tirn::protocol::openvpn {

namespace {

// Where an option may appear.
enum Form : uint8_t {
    kLine = 1,        // as a line with arguments
    kBlock = 2,       // as an inline <name> block
    // Widens kLine or kBlock to connection blocks and permits nothing by itself: a rule with
    // kBlock | kConnection still refuses the option written as a line.
    kConnection = 4,  // inside <connection> too
};

// What each argument may be, one letter per argument; the last letter
// repeats for further arguments up to the maximum:
//   n  a number, 0 to 999999999
//   p  a port, 1 to 65535
//   h  a host name or an IPv4/IPv6 address
//   w  a plain word: letters, digits and _.:+=@,!/%*-
//   t  text: printable, spaces allowed (quoted in the file)
//   l  127.0.0.1 and nothing else
//   v  a verbosity, 0 to 6
//   f  a file of the caller's: the service reads it with the caller's
//      rights and passes the core its content inline
struct OptionRule {
    std::string_view name;
    uint8_t forms;
    uint8_t min_args;
    // Counts arguments without the option name. Rules that permit no line form have 0 here, as
    // their content comes in the block body.
    uint8_t max_args;
    // For "hpw", `remote` takes a host, then a port, then a plain word. It may be empty only where
    // max_args is 0, because check_option indexes it for each argument.
    std::string_view kinds;
};

constexpr uint8_t kLineC = kLine | kConnection;

// Sorted by name: looked up by binary search.
constexpr OptionRule kOptions[] = {
    {"allow-compression", kLine, 1, 1, "w"},
    {"auth", kLine, 1, 1, "w"},
    {"auth-nocache", kLine, 0, 0, ""},
    {"auth-retry", kLine, 1, 1, "w"},
    {"auth-user-pass", kLine | kBlock, 0, 1, "f"},
    {"bind", kLineC, 0, 1, "w"},
    {"block-ipv6", kLine, 0, 0, ""},
    {"block-outside-dns", kLine, 0, 0, ""},
    {"ca", kBlock, 0, 0, ""},
    {"cert", kBlock, 0, 0, ""},
    {"cipher", kLine, 1, 1, "w"},
    {"client", kLine, 0, 0, ""},
    {"connect-retry", kLineC, 1, 2, "n"},
    {"connect-retry-max", kLine, 1, 1, "n"},
    {"connect-timeout", kLineC, 1, 1, "n"},
    {"crl-verify", kBlock, 0, 0, ""},
    {"data-ciphers", kLine, 1, 1, "w"},
    {"data-ciphers-fallback", kLine, 1, 1, "w"},
    {"dev", kLine, 1, 1, "w"},
    {"dev-type", kLine, 1, 1, "w"},
    {"dhcp-option", kLine, 1, 3, "w"},
    {"disable-occ", kLine, 0, 0, ""},
    {"ecdh-curve", kLine, 1, 1, "w"},
    {"explicit-exit-notify", kLineC, 0, 1, "n"},
    {"extra-certs", kBlock, 0, 0, ""},
    {"float", kLineC, 0, 0, ""},
    {"fragment", kLineC, 1, 2, "nw"},
    {"hand-window", kLine, 1, 1, "n"},
    {"http-proxy", kLineC, 1, 2, "hp"},
    {"inactive", kLine, 1, 2, "n"},
    {"keepalive", kLine, 2, 2, "n"},
    {"key", kBlock, 0, 0, ""},
    {"key-direction", kLine, 1, 1, "w"},
    {"link-mtu", kLineC, 1, 1, "n"},
    {"local", kLineC, 1, 1, "h"},
    {"lport", kLineC, 1, 1, "p"},
    {"management", kLine, 2, 2, "lp"},
    {"management-query-passwords", kLine, 0, 0, ""},
    {"mssfix", kLineC, 0, 2, "nw"},
    {"mtu-disc", kLineC, 1, 1, "w"},
    {"mute", kLine, 1, 1, "n"},
    {"mute-replay-warnings", kLine, 0, 0, ""},
    {"nobind", kLineC, 0, 0, ""},
    {"persist-key", kLine, 0, 0, ""},
    {"persist-local-ip", kLine, 0, 0, ""},
    {"persist-remote-ip", kLine, 0, 0, ""},
    {"persist-tun", kLine, 0, 0, ""},
    {"ping", kLine, 1, 1, "n"},
    {"ping-exit", kLine, 1, 1, "n"},
    {"ping-restart", kLine, 1, 1, "n"},
    {"ping-timer-rem", kLine, 0, 0, ""},
    {"pkcs12", kBlock, 0, 0, ""},
    {"port", kLineC, 1, 1, "p"},
    {"proto", kLineC, 1, 1, "w"},
    {"pull", kLine, 0, 0, ""},
    {"pull-filter", kLine, 2, 2, "wt"},
    {"push-peer-info", kLine, 0, 0, ""},
    {"rcvbuf", kLine, 1, 1, "n"},
    {"redirect-gateway", kLine, 0, 8, "w"},
    {"redirect-private", kLine, 0, 8, "w"},
    {"remote", kLineC, 1, 3, "hpw"},
    {"remote-cert-eku", kLine, 1, 1, "t"},
    {"remote-cert-ku", kLine, 1, 8, "w"},
    {"remote-cert-tls", kLine, 1, 1, "w"},
    {"remote-random", kLine, 0, 0, ""},
    {"remote-random-hostname", kLine, 0, 0, ""},
    {"reneg-bytes", kLine, 1, 1, "n"},
    {"reneg-pkts", kLine, 1, 1, "n"},
    {"reneg-sec", kLine, 1, 2, "n"},
    {"replay-window", kLine, 1, 2, "n"},
    {"resolv-retry", kLine, 1, 1, "w"},
    {"route", kLine, 1, 4, "w"},
    {"route-delay", kLine, 0, 2, "n"},
    {"route-gateway", kLine, 1, 1, "w"},
    {"route-ipv6", kLine, 1, 3, "w"},
    {"route-metric", kLine, 1, 1, "n"},
    {"route-nopull", kLine, 0, 0, ""},
    {"rport", kLineC, 1, 1, "p"},
    {"server-poll-timeout", kLineC, 1, 1, "n"},
    {"sndbuf", kLine, 1, 1, "n"},
    {"socks-proxy", kLineC, 1, 2, "hp"},
    {"static-challenge", kLine, 2, 2, "tw"},
    {"tls-auth", kBlock | kConnection, 0, 0, ""},
    {"tls-cert-profile", kLine, 1, 1, "w"},
    {"tls-cipher", kLine, 1, 1, "w"},
    {"tls-ciphersuites", kLine, 1, 1, "w"},
    {"tls-client", kLine, 0, 0, ""},
    {"tls-crypt", kBlock | kConnection, 0, 0, ""},
    {"tls-crypt-v2", kBlock, 0, 0, ""},
    {"tls-exit", kLine, 0, 0, ""},
    {"tls-groups", kLine, 1, 1, "w"},
    {"tls-timeout", kLine, 1, 1, "n"},
    {"tls-version-max", kLine, 1, 1, "w"},
    {"tls-version-min", kLine, 1, 2, "w"},
    {"topology", kLine, 1, 1, "w"},
    {"tran-window", kLine, 1, 1, "n"},
    {"tun-mtu", kLineC, 1, 1, "n"},
    {"tun-mtu-extra", kLineC, 1, 1, "n"},
    {"txqueuelen", kLine, 1, 1, "n"},
    {"verb", kLine, 1, 1, "v"},
    {"verify-x509-name", kLine, 1, 2, "tw"},
    {"windows-driver", kLine, 1, 1, "w"},
};

// The binary search in find_option depends on this order, so a row added in the wrong place stops
// the build instead of being missed at run time.
static_assert(std::is_sorted(std::begin(kOptions), std::end(kOptions),
                             [](const OptionRule& a, const OptionRule& b) {
                                 return a.name < b.name;
                             }));

// Returns a pointer into the constant table, valid for the whole run, or null for an unlisted
// name.
const OptionRule* find_option(std::string_view name) {
    auto it = std::lower_bound(std::begin(kOptions), std::end(kOptions), name,
                               [](const OptionRule& r, std::string_view n) { return r.name < n; });
    // lower_bound yields the first name not less than the one sought, which may be a different
    // option: "pinga" lands on "pkcs12". Only the equality test makes it a match.
    return it != std::end(kOptions) && it->name == name ? &*it : nullptr;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// True for an empty string, so callers that need at least one character test for that themselves.
bool all_of(std::string_view s, bool (*ok)(char)) {
    return std::all_of(s.begin(), s.end(), ok);
}

bool number(std::string_view s, unsigned long max) {
    // Nine digits at most keep the value within a 32-bit unsigned long, so stoul below can neither
    // overflow nor throw. Signs and spaces fail the digit test, while leading zeros pass.
    if (s.empty() || s.size() > 9 || !all_of(s, is_digit)) return false;
    return std::stoul(std::string(s)) <= max;
}

bool host_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view(".:%_-").find(c) != std::string_view::npos;
}

// Printable ASCII, or part of a UTF-8 sequence (only ever inside quotes).
bool text_char(char c) {
    // Where char is signed, UTF-8 bytes are negative and would fail the comparison with 0x20; the
    // cast puts them at 0x80 and above.
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u != 0x7f;
}

bool argument_fits(char kind, std::string_view arg) {
    switch (kind) {
        case 'n':
            return number(arg, 999999999);
        case 'p':
            // Refusing a leading zero excludes port 0 as well as spellings such as "080". number
            // has already ruled out an empty string, so arg[0] exists.
            return number(arg, 65535) && arg[0] != '0';
        case 'h':
            return !arg.empty() && arg.size() <= 253 && all_of(arg, host_char);
        case 'w':
            return !arg.empty() && all_of(arg, plain_word_char);
        case 't':
        case 'f':
            // A file argument is judged only as text here; whether the file exists or can be read
            // is not looked at.
            return !arg.empty() && all_of(arg, text_char);
        case 'l':
            return arg == "127.0.0.1";
        case 'v':
            return number(arg, 6);
        default:
            // A letter in the table that has no case here refuses every argument, so a new kind
            // must be added to this switch too.
            return false;
    }
}

// Option names from the file go into messages only when they look like one.
std::string named(std::string_view what, std::string_view name) {
    // Requires 1 to 40 lower-case letters, digits or hyphens. "verb" gives "option 'verb'", while
    // "Verb" gives just "an option", which keeps odd file content out of the reason.
    bool plain = !name.empty() && name.size() <= 40;
    for (char c : name)
        plain = plain && ((c >= 'a' && c <= 'z') || is_digit(c) || c == '-');
    return plain ? std::string(what) + " '" + std::string(name) + "'" : "an " + std::string(what);
}

// Used both for the length check and for the final output, so the length measured is that of the
// line written. The name goes in unquoted, which relies on it having matched a table name.
std::string rendered_option(const Entry& entry) {
    std::string line = entry.words[0];
    for (size_t i = 1; i < entry.words.size(); ++i)
        line += ' ' + quote_word(entry.words[i]);
    return line;
}

std::string check_option(const Entry& entry, const OptionRule& rule) {
    const std::string& name = entry.words[0];
    // Reached, for example, by `ca` followed by a path: the name is in the table, but only its
    // block form is accepted.
    if (!(rule.forms & kLine)) return named("option", name) + " is allowed only as an inline block";
    size_t args = entry.words.size() - 1;
    if (args < rule.min_args || args > rule.max_args)
        return named("option", name) + " has the wrong number of arguments";
    for (size_t i = 0; i < args; ++i) {
        // Past the last letter the index stays on it: with "n" and two arguments, both are
        // numbers. With empty kinds the loop never runs, as the count check has left no arguments.
        char kind = rule.kinds[std::min(i, rule.kinds.size() - 1)];
        if (!argument_fits(kind, entry.words[i + 1]))
            return "argument " + std::to_string(i + 1) + " of " + named("option", name) +
                   " is not allowed";
    }
    // Measured after quoting, since added quotes and escapes can push a line that was short enough
    // in the source over the limit.
    if (rendered_option(entry).size() > kMaxLineBytes)
        return named("option", name) + " does not fit on one line";
    return {};
}

}  // namespace

// Expects option and block entries to have at least one word. Block bodies are not examined here;
// trouble the reader found in them arrives through the entry's error.
std::string check_entry(const Entry& entry, bool in_connection) {
    // Comes before the kind is looked at, so even a comment or blank line is refused when its
    // reading is ambiguous.
    if (!entry.error.empty()) return entry.error;
    if (entry.kind == EntryKind::blank || entry.kind == EntryKind::comment) return {};
    if (entry.kind == EntryKind::connection) {
        // Also limits the recursion below to one level.
        if (in_connection) return "a connection block inside a connection block";
        for (const Entry& inner : entry.inner) {
            std::string reason = check_entry(inner, true);
            if (!reason.empty()) return reason;
        }
        return {};
    }
    const std::string& name = entry.words[0];
    bool block = entry.kind == EntryKind::block;
    const OptionRule* rule = find_option(name);
    if (!rule) return named(block ? "inline block" : "option", name) + " is not allowed";
    // Applies to lines and blocks alike, before their form is checked: `verb` is refused inside a
    // connection block even with a valid argument.
    if (in_connection && !(rule->forms & kConnection))
        return named("option", name) + " is not allowed inside a connection block";
    if (block)
        return rule->forms & kBlock ? std::string()
                                    : named("option", name) + " is not allowed as an inline block";
    return check_option(entry, *rule);
}

// The index counts the name as word 0, so `auth-user-pass` with a file gives 1, and without one
// gives nothing.
std::optional<size_t> file_argument(const Entry& entry) {
    if (entry.kind != EntryKind::option || entry.words.empty()) return std::nullopt;
    const OptionRule* rule = find_option(entry.words[0]);
    if (!rule) return std::nullopt;
    for (size_t i = 1; i < entry.words.size(); ++i)
        if (rule->kinds[std::min(i - 1, rule->kinds.size() - 1)] == 'f') return i;
    return std::nullopt;
}

ScreenResult screen_config(std::string_view text) {
    ScreenResult result;
    // Tested before any parsing, so oversized input costs no work; exactly 1 MiB still passes.
    if (text.size() > kMaxConfigBytes) {
        result.reason = "the configuration is larger than 1 MiB";
        return result;
    }
    std::vector<Entry> entries = read_entries(text);
    // Inner entries carry their own line numbers: report the first one that fails.
    for (const Entry& entry : entries) {
        std::string reason = check_entry(entry);
        if (reason.empty()) continue;
        size_t line = entry.first_line;
        // check_entry returns only a reason, so the inner entries are checked again to find which
        // one gave it. Same order and same arguments make the first failure the same one. When the
        // block itself is ambiguous, its own first line is reported.
        if (entry.kind == EntryKind::connection && entry.error.empty())
            for (const Entry& inner : entry.inner)
                if (!check_entry(inner, true).empty()) {
                    line = inner.first_line;
                    break;
                }
        // Entries count lines from 0 and messages from 1.
        result.reason = "line " + std::to_string(line + 1) + ": " + reason;
        return result;
    }
    // Reached only when no entry was refused; on a refusal `entries` stays empty, so a caller
    // cannot pick up a partly accepted configuration.
    result.allowed = true;
    result.entries = std::move(entries);
    return result;
}

// Blank lines and comments are dropped, so line numbers in the output need not match those of the
// source.
std::string render_config(const std::vector<Entry>& entries) {
    std::string out;
    for (const Entry& entry : entries) {
        switch (entry.kind) {
            case EntryKind::blank:
            case EntryKind::comment:
                break;
            case EntryKind::option:
                out += rendered_option(entry) + '\n';
                break;
            case EntryKind::block:
                // Each body line already ends in a line feed, which puts the closing tag at the
                // start of its own line, where the reader looks for it.
                out += '<' + entry.words[0] + ">\n" + entry.body + "</" + entry.words[0] + ">\n";
                break;
            case EntryKind::connection:
                // Inner entries take the same path and so get the same quoting as those at the top
                // level.
                out += "<connection>\n" + render_config(entry.inner) + "</connection>\n";
                break;
        }
    }
    return out;
}

}  // namespace tirn::protocol::openvpn
