// The dial-up helper's command line, apart from the system calls behind it:
// which call was asked for, whether its arguments are acceptable, and the
// password line read from standard input. Plain C++, so it is tested on
// every build.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirn::vpn_helper {

enum class Verb { kConnect, kStatus, kDisconnect, kStoreCredentials };

struct Invocation {
    Verb verb;
    std::string server;  // connect, store-credentials
    std::string user;    // connect, store-credentials
};

struct Parsed {
    std::optional<Invocation> invocation;
    std::string error;  // why the call was refused, when it was
};

// `args` are the arguments after the program's name, UTF-8.
Parsed parseArguments(const std::vector<std::string>& args);

// Whether the call reads a password from standard input.
bool readsPassword(Verb verb);

// Reads up to `count` bytes into `buffer`: the number read, 0 at the end of
// the input, negative on an error.
using ByteReader = std::function<std::ptrdiff_t(char* buffer, size_t count)>;

// The password: the bytes up to the first line feed (a carriage return just
// before it dropped), or up to the end of the input. Valid UTF-8 without
// control characters, at most kMaxPasswordBytes. Nothing beyond the line is
// read. On a refusal, `error` says why (never what was read).
std::optional<std::string> readPasswordLine(const ByteReader& read, std::string* error);

// Overwrites a text that held a secret (the compiler may not drop it).
void wipe(std::string& secret);

std::string dialError(unsigned long code);        // "DIAL_ERR:<code>"
std::string credentialError(unsigned long code);  // "CRED_ERR:<code>"

// The lines printed on stderr for a refused call.
std::string usageText();

}  // namespace tirn::vpn_helper
