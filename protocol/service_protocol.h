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
// Linux stand-in for the named pipe (overridden by $TIRNVPN_PIPE).
inline constexpr char kDefaultSocketPath[] = "/run/tirnvpn/TirnVPNService.sock";
inline constexpr char kSocketEnvironment[] = "TIRNVPN_PIPE";

inline constexpr size_t kMaxRequestBytes = 8191;
inline constexpr size_t kMaxReplyBytes = 8191;
inline constexpr size_t kMaxFields = 8;
inline constexpr char kFieldSeparator = '|';

// The only WireGuard tunnel the application installs; the service acts on no other.
inline constexpr char kTunnelName[] = "TirnVPN";

namespace verb {
inline constexpr char kPing[] = "PING";
inline constexpr char kStart[] = "START";
inline constexpr char kStop[] = "STOP";
inline constexpr char kStatus[] = "STATUS";
inline constexpr char kInstallDriver[] = "INSTALL_DRIVER";
inline constexpr char kWgInstallTunnel[] = "WG_INSTALL_TUNNEL";
inline constexpr char kWgUninstallTunnel[] = "WG_UNINSTALL_TUNNEL";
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

namespace reply {
inline constexpr char kOk[] = "OK";
inline constexpr char kPong[] = "PONG";
inline constexpr char kStopped[] = "STOPPED";
inline constexpr char kAccessDenied[] = "ERROR|Access denied";
inline constexpr char kInvalidIpList[] = "ERROR: invalid ip list";
inline constexpr char kFilterAddFailed[] = "ERROR|WFP filter add failed";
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
}  // namespace reply

}  // namespace tirn::protocol
