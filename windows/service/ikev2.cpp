/*
 * Drives the Windows built-in IKEv2 client through PowerShell and rasdial, with all state held by
 * Windows under one fixed profile name. Connecting rebuilds the profile, hardens it, then dials;
 * disconnecting and the two state queries only refer to that name. Results are read from the
 * tools' text output.
 */
#include "ikev2.h"

#include <chrono>
#include <string_view>

#include "command_runner.h"
#include "service_log.h"

namespace tirn::service {

namespace {

// SilentlyContinue covers the first connect, when there is no profile to remove.
constexpr char kRemoveProfile[] =
    "powershell -NoProfile -Command \"Remove-VpnConnection -Name 'TirnVPN_IKEv2' -Force "
    "-ErrorAction SilentlyContinue\"";
// AES-256 with SHA-256 integrity, DH group 14 and PFS 2048; encryption required.
constexpr char kCipherSettings[] =
    "powershell -NoProfile -Command \"Set-VpnConnectionIPsecConfiguration -ConnectionName "
    "'TirnVPN_IKEv2' -AuthenticationTransformConstants SHA256128 -CipherTransformConstants AES256 "
    "-DHGroup Group14 -IntegrityCheckMethod SHA256 -PfsGroup PFS2048 -EncryptionMethod AES256 "
    "-Force\"";
constexpr char kFullTunnel[] =
    "powershell -NoProfile -Command \"Set-VpnConnection -Name 'TirnVPN_IKEv2' -SplitTunneling "
    "$false -Force\"";
constexpr char kHangUp[] = "rasdial \"TirnVPN_IKEv2\" /DISCONNECT";
constexpr char kState[] =
    "powershell -NoProfile -Command \"Get-VpnConnection -Name 'TirnVPN_IKEv2' -ErrorAction "
    "SilentlyContinue | Select-Object -ExpandProperty ConnectionStatus\"";
constexpr size_t kOutputSize = 4096;
constexpr char kEntry[] = "TirnVPN_IKEv2";
// "rasdial" alone: the connected entries, one a line, between a header and
// a closing line in the system's language (entry names are never
// translated).
constexpr char kListConnections[] = "rasdial";
constexpr std::chrono::milliseconds kListLimit{5000};

// Lines are split at '\n' only, so the '\r' of a CRLF ending is stripped here along with blanks.
std::string_view trimmed(std::string_view line) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

}  // namespace

// The order matters: a profile of the same name has to go before Add-VpnConnection can create it,
// and the cipher and tunnel settings need the new profile and must be in place before dialling.
std::string handle_ikev2_connect(const Args& args) {
    std::string server(args.get_or(1, ""));
    std::string user(args.get_or(2, ""));
    std::string_view password = args.get_or(3, "");
    std::string method(args.get_or(4, "Eap"));
    // The password goes to the dial-up tool and nowhere else: never to the log.
    log("IKEv2 connect: server=%s, user=%s, auth=%s", server.c_str(), user.c_str(), method.c_str());

    std::string output;
    run_hidden(kRemoveProfile, &output, kOutputSize);
    // Cleared between commands so that the text logged or searched next belongs to one command.
    output.clear();
    run_hidden(
        "powershell -NoProfile -Command \"Add-VpnConnection -Name 'TirnVPN_IKEv2' "
        "-ServerAddress '" +
            server + "' -TunnelType 'Ikev2' -AuthenticationMethod '" + method +
            "' -EncryptionLevel 'Required' -RememberCredential -Force\"",
        &output, kOutputSize);
    log("IKEv2 profile: %s", output.c_str());
    output.clear();
    run_hidden(kCipherSettings, &output, kOutputSize);
    output.clear();
    run_hidden(kFullTunnel, &output, kOutputSize);

    output.clear();
    // Without both a user and a password, the entry is dialled by name alone.
    if (!user.empty() && !password.empty())
        run_hidden("rasdial \"TirnVPN_IKEv2\" \"" + user + "\" \"" + std::string(password) + "\"",
                   &output, kOutputSize);
    else
        run_hidden("rasdial \"TirnVPN_IKEv2\"", &output, kOutputSize);
    log("IKEv2 rasdial: %s", output.c_str());
    // An entry that is already up counts as success; any other text goes back to the client in the
    // failure reply.
    if (output.find("Successfully connected") != std::string::npos ||
        output.find("already connected") != std::string::npos)
        return reply::kOk;
    return reply::dial_failed(output);
}

// The reply is OK whatever rasdial prints, so hanging up a connection that is already down is no
// error.
std::string handle_ikev2_disconnect(const Args&) {
    std::string output;
    run_hidden(kHangUp, &output, kOutputSize);
    log("IKEv2 disconnected: %s", output.c_str());
    return reply::kOk;
}

std::string handle_ikev2_status(const Args&) {
    // The search is case-sensitive: "Disconnected" holds only a lower-case "connected" and
    // "Connecting" breaks off after "Connect", so neither counts as running.
    return run_trimmed(kState).find("Connected") != std::string::npos ? reply::kIkev2Running
                                                                      : reply::kStopped;
}

bool ikev2_connection_up() {
    std::string output;
    // The time limit keeps a hanging rasdial from blocking the caller; a failed run counts as not
    // connected.
    if (!run_hidden(kListConnections, &output, kOutputSize, kListLimit)) return false;
    size_t at = 0;
    while (at <= output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos) end = output.size();
        // The whole trimmed line has to equal the name, so an entry that merely contains it does
        // not match.
        if (trimmed(std::string_view(output).substr(at, end - at)) == kEntry) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace tirn::service
