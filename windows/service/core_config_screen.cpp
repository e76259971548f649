#include "core_config_screen.h"

#include <algorithm>
#include <span>
#include <vector>

namespace tirn::service {

namespace {

// Options the core must never see from a caller: they run programs, load
// code, change the folder or write files wherever LocalSystem can.
constexpr std::string_view kRefused[] = {
    "up",
    "down",
    "route-up",
    "route-pre-down",
    "ipchange",
    "tls-verify",
    "auth-user-pass-verify",
    "client-connect",
    "client-disconnect",
    "learn-address",
    "tls-crypt-v2-verify",
    "client-crresponse",
    "iproute",
    "win-sys",  // run programs
    "plugin",
    "providers",
    "engine",
    "pkcs11-providers",  // load code
    "config",
    "cd",
    "chroot",
    "tmp-dir",  // other files, folders
    "writepid",
    "status",
    "log",
    "log-append",
    "daemon",
    "tls-export-cert",
    "replay-persist",
    "ifconfig-pool-persist",
    "genkey",  // write files
};

// Options whose first argument is a file the core reads.
constexpr std::string_view kFileOptions[] = {
    "auth-user-pass", "ca",         "cert", "key",         "tls-auth",     "tls-crypt", "pkcs12",
    "secret",         "crl-verify", "dh",   "extra-certs", "tls-crypt-v2", "askpass",   "capath",
};

constexpr std::string_view kInlineArgument = "[inline]";

// The core reads its configuration in lines of at most 255 bytes and would
// take the rest of a longer line as a line of its own.
constexpr size_t kMaxLine = 254;

bool contains(std::span<const std::string_view> set, std::string_view word) {
    return std::find(set.begin(), set.end(), word) != set.end();
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// Words of one line: white space separates, "..." (with \ escapes) and '...'
// quote, \ escapes outside single quotes. A # or ; that starts the line makes
// it a comment.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        if (i >= line.size()) break;
        if (out.empty() && (line[i] == '#' || line[i] == ';')) break;
        std::string word;
        char quote = 0;
        for (; i < line.size(); ++i) {
            char c = line[i];
            if (quote == '\'') {
                if (c == '\'')
                    quote = 0;
                else
                    word += c;
            } else if (c == '\\' && i + 1 < line.size()) {
                word += line[++i];
            } else if (quote == '"') {
                if (c == '"')
                    quote = 0;
                else
                    word += c;
            } else if (is_blank(c)) {
                break;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else {
                word += c;
            }
        }
        out.push_back(std::move(word));
    }
    return out;
}

std::string_view option_name(std::string_view word) {
    if (word.substr(0, 2) == "--") word.remove_prefix(2);
    return word;
}

ScreenResult refuse(std::string reason) {
    return {false, std::move(reason)};
}

ScreenResult screen_option(const std::vector<std::string>& w,
                           bool (*file_allowed)(std::string_view)) {
    std::string_view name = option_name(w[0]);
    if (contains(kRefused, name))
        return refuse("option '" + std::string(name) + "' is not allowed");
    if (name == "script-security" && w.size() > 1 && w[1] != "0" && w[1] != "1")
        return refuse("script-security above 1 is not allowed");
    if (contains(kFileOptions, name) && w.size() > 1 && w[1] != kInlineArgument &&
        !file_allowed(w[1]))
        return refuse("the file of option '" + std::string(name) + "' is outside the data folder");
    return {};
}

}  // namespace

ScreenResult screen_core_config(std::string_view text, bool (*file_allowed)(std::string_view)) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::string block;           // open inline block, "" when none
    bool in_connection = false;  // <connection> holds options of its own
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.size() > kMaxLine) return refuse("a line is longer than 254 characters");

        std::vector<std::string> w = words(line);
        if (!block.empty()) {
            // Ending a block early only means more lines are checked.
            std::string_view lead =
                line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
            if (lead.substr(0, block.size() + 3) == "</" + block + ">") block.clear();
            continue;
        }
        if (w.empty()) continue;
        if (in_connection && option_name(w[0]) == "</connection>") {
            in_connection = false;
            continue;
        }
        if (w.size() == 1 && w[0].size() > 2 && w[0].front() == '<' && w[0].back() == '>' &&
            w[0][1] != '/') {
            std::string tag = w[0].substr(1, w[0].size() - 2);
            if (contains(kRefused, tag)) return refuse("option '" + tag + "' is not allowed");
            if (tag == "connection") {
                if (in_connection) return refuse("nested connection blocks");
                in_connection = true;
            } else {
                block = tag;
            }
            continue;
        }
        ScreenResult r = screen_option(w, file_allowed);
        if (!r.allowed) return r;
    }
    if (!block.empty() || in_connection) return refuse("an inline block is not closed");
    return {};
}

}  // namespace tirn::service
