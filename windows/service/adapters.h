// Which adapters are tunnels, and the address lists the firewall and DNS
// handlers build from the physical and tunnel adapters.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "adapter_record.h"

namespace tirn {

bool is_tunnel_adapter(const AdapterRecord& adapter);

// Local addresses of the physical adapters that are up and have a gateway:
// IPv4 addresses (no 169.254.x.x), IPv6 on-link networks as "net/len" (no
// link-local), plus "fe80::/10" once any IPv6 network was listed.
std::string physical_local_addresses(const std::vector<AdapterRecord>& adapters, size_t size);
std::string physical_local_addresses(size_t size);

// DNS servers of the tunnel adapters that are up, each in single quotes
// (site-local fec0::/10 servers skipped).
std::string tunnel_dns_servers(const std::vector<AdapterRecord>& adapters, size_t size);
std::string tunnel_dns_servers(size_t size);

}  // namespace tirn
