/*
 * Checks a command line against a table of calls, turning it into an invocation or a reason for
 * refusal, and reads the password line that connect and store-credentials need. Parsing comes
 * first, because the verb it yields decides whether standard input is read at all. User names and
 * passwords go through one shared UTF-8 check, which differs only in how its result is used.
 * Nothing is kept between calls, and failures come back as text for the caller to print.
 */
#include "helper_cli.h"

#include <array>

#include "protocol/vpn_helper_protocol.h"

namespace tirn::vpn_helper {

namespace proto = protocol::vpn_helper;

namespace {

struct VerbRule {
    const char* name;
    Verb verb;
    size_t args;  // after the verb
};

// The counts also guard the indexing in parseArguments: every call needs at least 1, the calls
// with a server and user at least 3, and connect 4.
constexpr std::array<VerbRule, 4> kVerbs{{
    {proto::verb::kConnect, Verb::kConnect, proto::kConnectArgs},
    {proto::verb::kStatus, Verb::kStatus, proto::kStatusArgs},
    {proto::verb::kDisconnect, Verb::kDisconnect, proto::kDisconnectArgs},
    {proto::verb::kStoreCredentials, Verb::kStoreCredentials, proto::kStoreCredentialsArgs},
}};

// The number of code points in valid UTF-8 without control characters
// (C0, DEL, C1), or nothing.
std::optional<size_t> printableCodePoints(std::string_view text) {
    // Counts one per sequence, not per byte: the loop header adds to the count while the body
    // moves `i` on by the sequence's length. Empty text gives 0, which is still a success.
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t point = 0;
        if (lead < 0x80) {
            length = 1;
            point = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07;
        } else {
            // Stray continuation bytes and the leads C0, C1 and F5 to FF end here. Without C0 and
            // C1 no two-byte form can be overlong, so the later check covers only lengths 3 and 4.
            return std::nullopt;
        }
        if (i + length > text.size()) return std::nullopt;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            // Each continuation byte adds six bits: C3 A9 starts as 3, then (3 << 6) | 0x29 gives
            // 0xE9.
            point = (point << 6) | (next & 0x3F);
        }
        // Overlong forms, UTF-16 surrogates and points past U+10FFFF.
        if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) ||
            (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
            return std::nullopt;
        if (point < 0x20 || (point >= 0x7F && point <= 0x9F)) return std::nullopt;
        i += length;
    }
    return count;
}

// What the VPN profile accepts as its server: a host name or an address.
bool isServer(std::string_view server) {
    // Only ASCII passes the loop below, so bytes and characters are the same number here.
    if (server.empty() || server.size() > proto::kMaxServerChars) return false;
    for (const char c : server) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':';
        if (!allowed) return false;
    }
    return true;
}

bool isUser(std::string_view user) {
    const std::optional<size_t> length = printableCodePoints(user);
    // The limit is in code points, not bytes. An empty name passes, so parseArguments has to
    // refuse it for store-credentials.
    return length && *length <= proto::kMaxUserChars;
}

Parsed refuse(std::string why) {
    return Parsed{std::nullopt, std::move(why)};
}

}  // namespace

Parsed parseArguments(const std::vector<std::string>& args) {
    if (args.empty()) return refuse("no call given");
    const VerbRule* rule = nullptr;
    for (const VerbRule& candidate : kVerbs)
        if (args[0] == candidate.name) rule = &candidate;
    if (rule == nullptr) return refuse("unknown call: " + args[0]);
    // Must come before any argument past the verb is read, since the lines below index `args`
    // without further checks.
    if (args.size() - 1 != rule->args)
        return refuse(args[0] + " takes " + std::to_string(rule->args) + " argument(s)");
    if (args[1] != proto::kEntryName)
        return refuse(std::string("the only entry is ") + proto::kEntryName);

    // Status and disconnect leave the server and user empty.
    Invocation invocation{rule->verb, {}, {}};
    if (rule->verb == Verb::kConnect || rule->verb == Verb::kStoreCredentials) {
        if (!isServer(args[2]))
            return refuse(
                "the server must be a host name or an address "
                "(letters, digits, '.', '-', ':')");
        if (!isUser(args[3])) return refuse("the user name is not printable UTF-8 or too long");
        if (rule->verb == Verb::kStoreCredentials && args[3].empty())
            return refuse("store-credentials needs a user name");
        invocation.server = args[2];
        invocation.user = args[3];
    }
    // The password field only keeps the argument list's shape: a password
    // here would already sit in the process list for anyone to read.
    if (rule->verb == Verb::kConnect && !args[4].empty())
        return refuse("the password field must be empty: the password is read from standard input");
    return Parsed{invocation, {}};
}

bool readsPassword(Verb verb) {
    return verb == Verb::kConnect || verb == Verb::kStoreCredentials;
}

std::optional<std::string> readPasswordLine(const ByteReader& read, std::string* error) {
    std::string line;
    // The line never grows past the limit plus one byte, so it never reallocates and leaves no
    // stale copy of the password in freed memory.
    line.reserve(proto::kMaxPasswordBytes + 2);
    // One byte at a time, so nothing past the line feed is consumed.
    for (;;) {
        char byte = 0;
        const std::ptrdiff_t n = read(&byte, 1);
        // Each refusal wipes what was read so far, because those bytes may be part of a password.
        if (n < 0) {
            wipe(line);
            *error = "cannot read the password from standard input";
            return std::nullopt;
        }
        // The end of the input closes the line too, so input without a line feed is accepted and
        // empty input gives an empty password.
        if (n == 0 || byte == '\n') break;
        // One byte of room for a carriage return before the line feed.
        if (line.size() > proto::kMaxPasswordBytes) {
            wipe(line);
            *error = "the password line is longer than " +
                     std::to_string(proto::kMaxPasswordBytes) + " bytes";
            return std::nullopt;
        }
        line.push_back(byte);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Catches a line whose extra byte was not a carriage return. Were the limit 4, "abcd\r" would
    // drop back to 4 bytes and pass, while "abcde" would stay at 5 and be refused.
    if (line.size() > proto::kMaxPasswordBytes || !printableCodePoints(line)) {
        wipe(line);
        *error = "the password line is not printable UTF-8 or too long";
        return std::nullopt;
    }
    return line;
}

void wipe(std::string& secret) {
    // Writing through a pointer to volatile keeps the stores. They must come before clear(), which
    // sets the size that bounds the loop to 0.
    volatile char* bytes = secret.data();
    for (size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
    secret.clear();
}

std::string dialError(unsigned long code) {
    return proto::reply::kDialErrorPrefix + std::to_string(code);
}

std::string credentialError(unsigned long code) {
    return proto::reply::kCredentialErrorPrefix + std::to_string(code);
}

std::string usageText() {
    const std::string entry = proto::kEntryName;
    return "Usage:\n"
           "  VpnHelper connect " +
           entry +
           " SERVER USER \"\"           (password on standard input)\n"
           "  VpnHelper status " +
           entry +
           "\n"
           "  VpnHelper disconnect " +
           entry +
           "\n"
           "  VpnHelper store-credentials " +
           entry + " SERVER USER   (password on standard input)\n";
}

}  // namespace tirn::vpn_helper
