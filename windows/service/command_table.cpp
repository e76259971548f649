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
    // {verb, minimum fields (verb included), access, argument rules, secret field, handler}
    {"PING",                 1, anyone,        rules({}),                                                    0, ping},
    // Tunnel programs.
    {"START",                4, anyone,        rules({path, path, any}),                                     0, handle_start},
    {"STOP",                 1, anyone,        rules({}),                                                    0, handle_stop},
    {"STATUS",               1, anyone,        rules({}),                                                    0, handle_status},
    {"INSTALL_DRIVER",       1, anyone,        rules({}),                                                    0, handle_install_driver},
    {"WG_INSTALL_TUNNEL",    3, anyone,        rules({path, path, tunnel_name, security_descriptor}),        0, handle_wg_install_tunnel},
    {"WG_UNINSTALL_TUNNEL",  2, anyone,        rules({path, tunnel_name}),                                   0, handle_wg_uninstall_tunnel},
    {"WG_GRANT_CONFIG_DIR",  2, anyone,        rules({path}),                                                0, handle_wg_grant_config_dir},
    {"IKEV2_CONNECT",        4, administrator, rules({server_address, credential, credential, auth_method}), 3, handle_ikev2_connect},
    {"IKEV2_DISCONNECT",     1, administrator, rules({}),                                                    0, handle_ikev2_disconnect},
    {"IKEV2_STATUS",         1, anyone,        rules({}),                                                    0, handle_ikev2_status},
    {"START_SERVICE",        2, administrator, rules({service_name}),                                        0, handle_start_service},
    // Kill switch and IPv6. The allow-lists are checked by the handler, which
    // has a reply of its own for a bad list.
    {"KILL_SWITCH_ON",       1, anyone,        rules({path}),                                                0, handle_kill_switch_on},
    {"KILL_SWITCH_SERVER",   1, anyone,        rules({any, any}),                                            0, handle_kill_switch_server},
    {"KILL_SWITCH_OFF",      1, anyone,        rules({}),                                                    0, handle_kill_switch_off},
    {"BLOCK_IPV6_OUT",       1, anyone,        rules({}),                                                    0, handle_block_ipv6_out},
    {"UNBLOCK_IPV6_OUT",     1, anyone,        rules({}),                                                    0, handle_unblock_ipv6_out},
    {"DISABLE_IPV6_ADAPTER", 2, administrator, rules({adapter_name}),                                        0, handle_disable_ipv6_adapter},
    {"ENABLE_IPV6_ADAPTER",  2, anyone,        rules({adapter_name}),                                        0, handle_enable_ipv6_adapter},
    // DNS.
    {"SET_DNS",              3, administrator, rules({adapter_name, dns_server_list}),                       0, handle_set_dns},
    {"RESTORE_DNS",          1, administrator, rules({}),                                                    0, handle_restore_dns},
    {"RESTORE_DNS_ADAPTER",  2, administrator, rules({adapter_name}),                                        0, handle_restore_dns_adapter},
    {"FLUSH_DNS",            1, anyone,        rules({}),                                                    0, handle_flush_dns},
    {"DNS_LOCK",             1, anyone,        rules({port_list}),                                           0, handle_dns_lock},
    {"DNS_UNLOCK",           1, anyone,        rules({}),                                                    0, handle_dns_unlock},
    // Split tunnelling and the bypass proxy. The program path and the proxy's
    // address only reach OS calls, never a command line.
    {"SPLIT_INIT",           1, administrator, rules({any}),                                                 0, handle_split_init},
    {"SPLIT_ADD",            2, administrator, rules({any}),                                                 0, handle_split_add},
    {"SPLIT_REMOVE",         2, administrator, rules({any}),                                                 0, handle_split_remove},
    {"SPLIT_CLEAR",          1, administrator, rules({}),                                                    0, handle_split_clear},
    {"SPLIT_CLEANUP",        1, administrator, rules({}),                                                    0, handle_split_cleanup},
    {"SPLIT_SAVE_GATEWAY",   1, administrator, rules({}),                                                    0, handle_split_save_gateway},
    {"SPLIT_APPLY_ROUTES",   1, administrator, rules({}),                                                    0, handle_split_apply_routes},
    {"SPLIT_SET_METRIC",     2, administrator, rules({any}),                                                 0, split_set_metric},
    {"PROXY_START",          2, administrator, rules({any, any}),                                            0, handle_proxy_start},
    {"PROXY_STOP",           1, administrator, rules({}),                                                    0, handle_proxy_stop},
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

std::string reply::unknown_command(std::string_view verb) {
    return "ERROR|Unknown command: " + std::string(verb);
}

}  // namespace tirn::service
