// The DNS lock (all names to the tunnel's DNS servers, DNS from the physical
// addresses blocked) and the leak lock (UDP from the physical addresses to
// public addresses blocked except to the VPN's own ports).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter_record.h"
#include "command_table.h"
#include "platform/adapter_query.h"

namespace tirn::service {

// The UDP ports the leak lock blocks: every port from 1 to 65535 except 500,
// 4500 and the ports named in `allowed` (runs of digits; other characters
// only separate them; 0 and numbers above 65535 are ignored), as ascending
// runs "a-b" or single ports "a" joined by ','.
std::string blocked_port_list(std::string_view allowed);

using AdapterSource = std::optional<std::vector<AdapterRecord>> (*)(platform::AdapterQuery);

class DnsLock {
  public:
    explicit DnsLock(AdapterSource adapters) : adapters_(adapters) {}
    // "OK" ("OK|none" without a physical address), or "ERROR|<step>" when a
    // part of the lock could not be put in place: the parts that could stay,
    // and the lock does not count as on.
    std::string lock(std::string_view allowed_ports);
    // `log_it` is false for the clean-ups at service start and stop. "OK", or
    // "ERROR|<step>" when a removal could not be run at all; the lock then
    // still counts as on.
    std::string unlock(bool log_it);
    bool locked() const { return locked_; }

  private:
    AdapterSource adapters_;
    bool locked_ = false;   // every part of the lock is in place
    bool applied_ = false;  // some part of it may be
};

// The service's one DNS lock (the OS's adapter list).
DnsLock& dns_lock();

std::string handle_dns_lock(const Args& args);
std::string handle_dns_unlock(const Args& args);

}  // namespace tirn::service
