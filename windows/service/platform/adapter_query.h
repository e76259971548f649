#pragma once

#include <optional>
#include <vector>

#include "adapter_record.h"

namespace tirn::platform {

enum class AdapterQuery {
    addresses,    // unicast addresses and gateways (DNS servers skipped)
    dns_servers,  // unicast addresses and DNS servers
};

// The OS's adapter list; nullopt when the query fails.
std::optional<std::vector<AdapterRecord>> query_adapters(AdapterQuery what);

}  // namespace tirn::platform
