// Static DNS servers on one adapter, DNS back to automatic, and flushing the
// resolver cache.
#pragma once

#include <string>
#include <string_view>

#include "command_table.h"

namespace tirn::service {

// The four servers SET_DNS sets: the first two IPv4 and the first two IPv6
// entries of the list, defaults for the ones missing.
struct DnsServers {
    std::string ipv4_first = "1.1.1.1";
    std::string ipv4_second = "1.0.0.1";
    std::string ipv6_first = "2606:4700:4700::1111";
    std::string ipv6_second = "2606:4700:4700::1001";
};

// Splits "10.8.0.1, fd00::53" on commas; an entry with ':' is IPv6.
DnsServers parse_dns_servers(std::string_view list);

// DNS back to automatic on every OpenVPN adapter (also run at service stop).
void restore_openvpn_adapters_dns();

std::string handle_set_dns(const Args& args);
std::string handle_restore_dns(const Args& args);
std::string handle_restore_dns_adapter(const Args& args);
std::string handle_flush_dns(const Args& args);

}  // namespace tirn::service
