// VpnHelper.exe: dials, hangs up and queries the application's IKEv2
// profile, and stores its credentials, for the IKEv2 engine. The calls and
// replies are in protocol/vpn_helper_protocol.h; passwords come on standard
// input only.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "helper_cli.h"
#include "protocol/vpn_helper_protocol.h"
#include "win32/credential_store.h"
#include "win32/ras_dialer.h"
#include "win32/wide_text.h"

namespace proto = tirn::protocol::vpn_helper;
using namespace tirn::vpn_helper;

namespace {

// Feeds readPasswordLine, so it keeps that reader's contract: a byte count, 0 at the end of the
// input, negative on an error.
std::ptrdiff_t readStdin(char* buffer, size_t count) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return -1;
    DWORD read = 0;
    if (!ReadFile(input, buffer, static_cast<DWORD>(count), &read, nullptr))
        // The writer closed its end: the end of the input.
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<std::ptrdiff_t>(read);
}

// Writes to stderr only, so a refused call puts no reply line on standard output.
int refuse(const std::string& why) {
    std::fprintf(stderr, "VpnHelper: %s\n%s", why.c_str(), usageText().c_str());
    return proto::kUsageExitCode;
}

// Passes the exit code through, so a case in run can print its line and return in one expression.
int reply(const std::string& line, int exitCode) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return exitCode;
}

// The conversions are dereferenced unchecked. That rests on parseArguments, which lets through
// only ASCII servers and valid UTF-8 users, so run must not be given an invocation built any other
// way.
int run(const Invocation& call, const std::wstring& password) {
    const std::wstring entry = *toWide(proto::kEntryName);
    switch (call.verb) {
        case Verb::kConnect: {
            const DialResult result =
                dial(entry, *toWide(call.server), *toWide(call.user), password);
            // A failed dial still gets a reply line, carrying the error code, along with exit code
            // 1.
            return result.connected ? reply(proto::reply::kConnected, 0)
                                    : reply(dialError(result.error), 1);
        }
        // Being disconnected is a valid answer to the question, so both replies exit with 0.
        case Verb::kStatus:
            return reply(
                isConnected(entry) ? proto::reply::kConnected : proto::reply::kDisconnected, 0);
        case Verb::kDisconnect: {
            unsigned long error = 0;
            switch (hangUp(entry, &error)) {
                case HangUpResult::kHungUp:
                    return reply(proto::reply::kDisconnected, 0);
                // Finding nothing to hang up counts as success, with a reply of its own to tell it
                // from a real hang-up.
                case HangUpResult::kNotConnected:
                    return reply(proto::reply::kNotConnected, 0);
                case HangUpResult::kFailed:
                    // No reply line: the caller then hangs up by other means.
                    std::fprintf(stderr, "VpnHelper: hang-up failed, error %lu\n", error);
                    return 1;
            }
            // Keeps a result outside the three cases from falling through into storing
            // credentials.
            return 1;
        }
        case Verb::kStoreCredentials: {
            const unsigned long rc =
                storeCredentials(entry, *toWide(call.server), *toWide(call.user), password);
            return rc == 0 ? reply(proto::reply::kStored, 0) : reply(credentialError(rc), 1);
        }
    }
    return 1;
}

}  // namespace

// Arguments are settled before standard input is touched, so a refused call never waits for a
// password. For status and disconnect the password stays empty and unread.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(toUtf8(argv[i]));
    const Parsed parsed = parseArguments(args);
    if (!parsed.invocation) return refuse(parsed.error);

    std::wstring password;
    if (readsPassword(parsed.invocation->verb)) {
        std::string error;
        std::optional<std::string> line = readPasswordLine(readStdin, &error);
        if (!line) return refuse(error);
        std::optional<std::wstring> wide = toWide(*line);
        // Wiped before the conversion's result is tested, so the UTF-8 text is overwritten whether
        // or not the call goes on.
        wipe(*line);
        if (!wide) return refuse("the password line is not UTF-8");
        password = std::move(*wide);
    }
    // The exit code is held in a variable so that the password can be overwritten between the call
    // and the return.
    const int rc = run(*parsed.invocation, password);
    wipe(password);
    return rc;
}
