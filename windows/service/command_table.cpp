#include "command_table.h"

#include "dns_control.h"
#include "dns_lock.h"
#include "ikev2.h"
#include "ipv6_block.h"
#include "kill_switch.h"
#include "network_driver.h"
#include "service_start.h"
#include "socks_proxy.h"
#include "split_tunnel.h"
#include "vpn_core.h"
#include "wireguard_tunnel.h"

namespace tirn::service {

namespace {

using enum ArgRule;
using enum Access;
using namespace protocol::verb;

std::string ping(const Args&) {
    return reply::kPong;
}

// Accepted for compatibility with older clients; metrics are left alone.
std::string split_set_metric(const Args&) {
    return reply::kOk;
}

// Verbs the application never sends (it uses its own DNS, IKEv2 and service
// paths) are administrator-only: any interactive user can reach the pipe, and
// none of them needs these to make LocalSystem change the machine.
// clang-format off
constexpr Command kCommands[] = {
    // {verb, minimum fields (verb included), access, argument rules, secret field, handler
    //  [, maximum fields, for a row whose secret must not shift]}
    {kPing,               1, anyone,        rules({}),                                                    0, ping},
    // Tunnel programs.
    {kStart,              4, anyone,        rules({path, path, any}),                                     0, handle_start},
    {kStop,               1, anyone,        rules({}),                                                    0, handle_stop},
    {kStatus,             1, anyone,        rules({}),                                                    0, handle_status},
    {kInstallDriver,      1, anyone,        rules({}),                                                    0, handle_install_driver},
    {kWgInstallTunnel,    3, anyone,        rules({path, path, tunnel_name, security_descriptor}),        0, handle_wg_install_tunnel},
    {kWgUninstallTunnel,  2, anyone,        rules({path, tunnel_name}),                                   0, handle_wg_uninstall_tunnel},
    // Acts only on the application's own tunnel, from a file the caller can read.
    {kWgSwitchTunnel,     2, anyone,        rules({path}),                                                0, handle_wg_switch_tunnel},
    {kWgGrantConfigDir,   2, anyone,        rules({path}),                                                0, handle_wg_grant_config_dir},
    {kIkev2Connect,       4, administrator, rules({server_address, credential, credential, auth_method}), 3, handle_ikev2_connect, 5},
    {kIkev2Disconnect,    1, administrator, rules({}),                                                    0, handle_ikev2_disconnect},
    {kIkev2Status,        1, anyone,        rules({}),                                                    0, handle_ikev2_status},
    {kStartService,       2, administrator, rules({service_name}),                                        0, handle_start_service},
    // Kill switch and IPv6. The allow-lists are checked by the handler, which
    // has a reply of its own for a bad list.
    {kKillSwitchOn,       1, anyone,        rules({path}),                                                0, handle_kill_switch_on},
    {kKillSwitchServer,   1, anyone,        rules({any, any}),                                            0, handle_kill_switch_server},
    {kKillSwitchOff,      1, anyone,        rules({}),                                                    0, handle_kill_switch_off},
    {kBlockIpv6Out,       1, anyone,        rules({}),                                                    0, handle_block_ipv6_out},
    {kUnblockIpv6Out,     1, anyone,        rules({}),                                                    0, handle_unblock_ipv6_out},
    {kDisableIpv6Adapter, 2, administrator, rules({adapter_name}),                                        0, handle_disable_ipv6_adapter},
    {kEnableIpv6Adapter,  2, anyone,        rules({adapter_name}),                                        0, handle_enable_ipv6_adapter},
    // DNS.
    {kSetDns,             3, administrator, rules({adapter_name, dns_server_list}),                       0, handle_set_dns},
    {kRestoreDns,         1, administrator, rules({}),                                                    0, handle_restore_dns},
    {kRestoreDnsAdapter,  2, administrator, rules({adapter_name}),                                        0, handle_restore_dns_adapter},
    {kFlushDns,           1, anyone,        rules({}),                                                    0, handle_flush_dns},
    {kDnsLock,            1, anyone,        rules({port_list}),                                           0, handle_dns_lock},
    {kDnsUnlock,          1, anyone,        rules({}),                                                    0, handle_dns_unlock},
    // Split tunnelling and the bypass proxy. The program path and the proxy's
    // address only reach OS calls, never a command line.
    {kSplitInit,          1, administrator, rules({any}),                                                 0, handle_split_init},
    {kSplitAdd,           2, administrator, rules({any}),                                                 0, handle_split_add},
    {kSplitRemove,        2, administrator, rules({any}),                                                 0, handle_split_remove},
    {kSplitClear,         1, administrator, rules({}),                                                    0, handle_split_clear},
    {kSplitCleanup,       1, administrator, rules({}),                                                    0, handle_split_cleanup},
    {kSplitSaveGateway,   1, administrator, rules({}),                                                    0, handle_split_save_gateway},
    {kSplitApplyRoutes,   1, administrator, rules({}),                                                    0, handle_split_apply_routes},
    {kSplitSetMetric,     2, administrator, rules({any}),                                                 0, split_set_metric},
    {kProxyStart,         2, administrator, rules({any, any}),                                            0, handle_proxy_start},
    {kProxyStop,          1, administrator, rules({}),                                                    0, handle_proxy_stop},
};
// clang-format on

}  // namespace

std::optional<std::string_view> Args::get(size_t i) const {
    if (i >= fields_.count) return std::nullopt;
    std::string_view value = fields_.field[i];
    ArgRule rule = i - 1 < rules_.size() ? rules_[i - 1] : any;
    if (!passes(rule, value)) return std::nullopt;
    return value;
}

std::span<const Command> command_table() {
    return kCommands;
}

const Command* find_command(std::span<const Command> table, std::string_view verb) {
    for (const Command& c : table)
        if (c.verb == verb) return &c;
    return nullptr;
}

}  // namespace tirn::service
