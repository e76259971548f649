// Outbound IPv6: one firewall rule blocking global IPv6 destinations, and
// unbinding IPv6 from single adapters while an OpenVPN tunnel is up.
#pragma once

#include <string>

#include "command_table.h"

namespace tirn::service {

// Deletes TirnVPN_BlockIPv6 (also run at service start and stop).
void delete_ipv6_block();

std::string handle_block_ipv6_out(const Args& args);
std::string handle_unblock_ipv6_out(const Args& args);
std::string handle_disable_ipv6_adapter(const Args& args);
std::string handle_enable_ipv6_adapter(const Args& args);

}  // namespace tirn::service
