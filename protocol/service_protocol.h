// The command pipe's protocol, shared by the service and the application:
// where the pipe is, the verbs, how a request is built and every reply text.
// One request line per connection: "VERB|field|field..." (at most eight
// fields), one reply line back.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tirn::protocol {

inline constexpr char kServiceName[] = "TirnVPNService";
inline constexpr char kPipeName[] = "\\\\.\\pipe\\TirnVPNService";
// The pipe's name without "\\.\pipe\", as .NET's NamedPipeClientStream takes it.
inline constexpr char kPipeShortName[] = "TirnVPNService";
static_assert(std::string_view(kPipeName).ends_with(kPipeShortName));
// Linux stand-in for the named pipe (overridden by $TIRNVPN_PIPE).
inline constexpr char kDefaultSocketPath[] = "/run/tirnvpn/TirnVPNService.sock";
inline constexpr char kSocketEnvironment[] = "TIRNVPN_PIPE";

inline constexpr size_t kMaxRequestBytes = 8191;
inline constexpr size_t kMaxReplyBytes = 8191;
inline constexpr size_t kMaxFields = 8;
inline constexpr char kFieldSeparator = '|';

// The only WireGuard tunnel the application installs; the service acts on no other.
inline constexpr char kTunnelName[] = "TirnVPN";
// WireGuard names a tunnel after its configuration file, so this is the only
// file name the service installs a tunnel from.
inline constexpr char kTunnelConfigFile[] = "TirnVPN.conf";

namespace verb {
inline constexpr char kPing[] = "PING";
inline constexpr char kStart[] = "START";
inline constexpr char kStop[] = "STOP";
inline constexpr char kStatus[] = "STATUS";
inline constexpr char kInstallDriver[] = "INSTALL_DRIVER";
inline constexpr char kWgInstallTunnel[] = "WG_INSTALL_TUNNEL";
inline constexpr char kWgUninstallTunnel[] = "WG_UNINSTALL_TUNNEL";
// "WG_SWITCH_TUNNEL|<the caller's configuration file>": the tunnel's
// configuration replaced and its service restarted (a fast server switch).
inline constexpr char kWgSwitchTunnel[] = "WG_SWITCH_TUNNEL";
inline constexpr char kWgGrantConfigDir[] = "WG_GRANT_CONFIG_DIR";
inline constexpr char kIkev2Connect[] = "IKEV2_CONNECT";
inline constexpr char kIkev2Disconnect[] = "IKEV2_DISCONNECT";
inline constexpr char kIkev2Status[] = "IKEV2_STATUS";
inline constexpr char kStartService[] = "START_SERVICE";
inline constexpr char kKillSwitchOn[] = "KILL_SWITCH_ON";
inline constexpr char kKillSwitchServer[] = "KILL_SWITCH_SERVER";
inline constexpr char kKillSwitchOff[] = "KILL_SWITCH_OFF";
inline constexpr char kBlockIpv6Out[] = "BLOCK_IPV6_OUT";
inline constexpr char kUnblockIpv6Out[] = "UNBLOCK_IPV6_OUT";
inline constexpr char kDisableIpv6Adapter[] = "DISABLE_IPV6_ADAPTER";
inline constexpr char kEnableIpv6Adapter[] = "ENABLE_IPV6_ADAPTER";
inline constexpr char kSetDns[] = "SET_DNS";
inline constexpr char kRestoreDns[] = "RESTORE_DNS";
inline constexpr char kRestoreDnsAdapter[] = "RESTORE_DNS_ADAPTER";
inline constexpr char kFlushDns[] = "FLUSH_DNS";
inline constexpr char kDnsLock[] = "DNS_LOCK";
inline constexpr char kDnsUnlock[] = "DNS_UNLOCK";
inline constexpr char kSplitInit[] = "SPLIT_INIT";
inline constexpr char kSplitAdd[] = "SPLIT_ADD";
inline constexpr char kSplitRemove[] = "SPLIT_REMOVE";
inline constexpr char kSplitClear[] = "SPLIT_CLEAR";
inline constexpr char kSplitCleanup[] = "SPLIT_CLEANUP";
inline constexpr char kSplitSaveGateway[] = "SPLIT_SAVE_GATEWAY";
inline constexpr char kSplitApplyRoutes[] = "SPLIT_APPLY_ROUTES";
inline constexpr char kSplitSetMetric[] = "SPLIT_SET_METRIC";
inline constexpr char kProxyStart[] = "PROXY_START";
inline constexpr char kProxyStop[] = "PROXY_STOP";
}  // namespace verb

// "VERB|a|b": the request line for a verb and its fields.
inline std::string request(std::string_view verb,
                           std::initializer_list<std::string_view> fields = {}) {
    std::string line(verb);
    for (std::string_view f : fields) {
        line += kFieldSeparator;
        line += f;
    }
    return line;
}

// The steps of the protective verbs (kill switch, IPv6 block, DNS, DNS lock)
// as a failure reply names them; the service log gives the command and how
// it failed.
namespace step {
inline constexpr char kFirewallRule[] = "firewall rule";
inline constexpr char kFirewallPolicy[] = "firewall policy";
inline constexpr char kDnsServers[] = "DNS servers";
inline constexpr char kDnsCache[] = "DNS cache";
inline constexpr char kDnsPolicyRule[] = "DNS policy rule";
}  // namespace step

namespace reply {
inline constexpr char kOk[] = "OK";
inline constexpr char kPong[] = "PONG";
inline constexpr char kStopped[] = "STOPPED";
inline constexpr char kAccessDenied[] = "ERROR|Access denied";
inline constexpr char kInvalidIpList[] = "ERROR: invalid ip list";
inline constexpr char kFilterAddFailed[] = "ERROR|WFP filter add failed";
// "ERROR|<step>": a protective step that failed (one of `step` above); the
// protection it belongs to is not reported as in place.
inline std::string step_failed(std::string_view step) {
    return "ERROR|" + std::string(step);
}
inline std::string unknown_command(std::string_view verb) {
    return "ERROR|Unknown command: " + std::string(verb);
}
inline std::string start_failed(unsigned long error) {
    return "ERROR|Failed to start, err=" + std::to_string(error);
}
inline std::string running(unsigned long pid) {
    return "RUNNING|" + std::to_string(pid);
}
inline std::string started(unsigned long pid) {
    return "OK|" + std::to_string(pid);
}
// DNS_LOCK when no physical adapter address was found.
inline constexpr char kOkNoAdapter[] = "OK|none";
inline constexpr char kIkev2Running[] = "RUNNING|IKEV2";
// The dial-up tool's own words when it reports neither success nor an
// existing connection.
inline std::string dial_failed(std::string_view output) {
    return "ERROR|" + std::string(output);
}
inline std::string proxy_started(int port) {
    return "OK|127.0.0.1|" + std::to_string(port);
}
inline std::string gateway_saved(std::string_view gateway, std::string_view alias,
                                 unsigned long long index) {
    return "OK|" + std::string(gateway) + "|" + std::string(alias) + "|" + std::to_string(index);
}
// More fields than the verb takes where a secret field could shift: refused
// before anything is logged.
inline constexpr char kTooManyFields[] = "ERROR|Too many fields";
// The request waited for its turn past its deadline; nothing ran.
inline constexpr char kBusy[] = "ERROR|Service busy";
// The service began to stop before the request's turn; nothing ran.
inline constexpr char kStopping[] = "ERROR|Service stopping";
// WG_INSTALL_TUNNEL, WG_SWITCH_TUNNEL: the service's own copy of the tunnel's
// configuration could not be written; no tunnel service was touched.
inline constexpr char kTunnelConfigNotWritten[] = "ERROR|Tunnel configuration not written";
// WG_SWITCH_TUNNEL: the tunnel service did not start again on the new
// configuration (not installed, or refused to start).
inline constexpr char kTunnelNotStarted[] = "ERROR|Tunnel service not started";
}  // namespace reply

// Where the VPN core may be, in the order the application tries them; the
// service starts no other program for START. The first lies in the folder of
// the program that asks (the application's, or the service's own), the
// others are fixed Windows locations.
inline constexpr char kCoreInProgramFolder[] = "openvpn\\vpncore.exe";
inline constexpr const char* kFixedCoreLocations[] = {
    "C:\\Program Files\\TirnVPN\\openvpn\\vpncore.exe",
    "C:\\Program Files\\OpenVPN\\bin\\openvpn.exe",
    "C:\\Program Files (x86)\\OpenVPN\\bin\\openvpn.exe",
};

}  // namespace tirn::protocol
