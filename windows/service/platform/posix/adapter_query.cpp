// Adapters on Linux: getifaddrs for state and addresses, the kernel's route
// tables for gateways, and the ARP hardware type mapped to the Windows
// interface types the tunnel test knows. Linux has no per-adapter DNS
// servers in the kernel, so none are reported.
#include "platform/adapter_query.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace tirn::platform {

namespace {

// Reads the hardware type number from sysfs and maps it. When the file is missing or unreadable,
// `arphrd` stays 0 and the adapter counts as ethernet, the same as for unlisted types.
unsigned long windows_if_type(const std::string& name) {
    std::ifstream in("/sys/class/net/" + name + "/type");
    int arphrd = 0;
    in >> arphrd;
    switch (arphrd) {
        case 772:
            return if_type::software_loopback;  // ARPHRD_LOOPBACK
        case 512:
            return if_type::ppp;  // ARPHRD_PPP
        case 768:                 // ARPHRD_TUNNEL
        case 769:                 // ARPHRD_TUNNEL6
        case 776:
            return if_type::tunnel;  // ARPHRD_SIT
        case 65534:
            return if_type::prop_virtual;  // ARPHRD_NONE: tun devices
        default:
            return if_type::ethernet;
    }
}

// Interfaces that have a route through a gateway.
std::set<std::string> interfaces_with_gateway() {
    std::set<std::string> out;
    std::ifstream v4("/proc/net/route");
    std::string line;
    std::getline(v4, line);  // header
    while (std::getline(v4, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway;
        fields >> iface >> destination >> gateway;
        if (!gateway.empty() && gateway != "00000000") out.insert(iface);
    }
    std::ifstream v6("/proc/net/ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream fields(line);
        std::string dst, dst_len, src, src_len, next_hop, metric, refcnt, use, flags, iface;
        fields >> dst >> dst_len >> src >> src_len >> next_hop >> metric >> refcnt >> use >>
            flags >> iface;
        // This table has no header, so its first line is already a route. The interface name is
        // the last field read, so a non-empty one shows that the whole line was parsed.
        if (!iface.empty() && next_hop != std::string(32, '0')) out.insert(iface);
    }
    return out;
}

unsigned prefix_of(const sockaddr* mask) {
    if (!mask) return 0;
    const uint8_t* bytes = nullptr;
    size_t len = 0;
    if (mask->sa_family == AF_INET) {
        bytes =
            reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
        len = 4;
    } else if (mask->sa_family == AF_INET6) {
        bytes = reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr;
        len = 16;
    }
    unsigned prefix = 0;
    for (size_t i = 0; i < len; ++i)
        prefix += unsigned(__builtin_popcount(bytes[i]));
    return prefix;
}

}  // namespace

// getifaddrs returns an entry per address, so entries of the same name are merged into one record.
// `order` keeps the sequence in which names first appeared, which the sorted map would lose. The
// query argument is ignored; nullopt means the list itself could not be read.
std::optional<std::vector<AdapterRecord>> query_adapters(AdapterQuery) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::set<std::string> gateways = interfaces_with_gateway();
    std::map<std::string, AdapterRecord> by_name;
    std::vector<std::string> order;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        std::string name = it->ifa_name;
        auto [entry, inserted] = by_name.try_emplace(name);
        AdapterRecord& adapter = entry->second;
        if (inserted) {
            order.push_back(name);
            adapter.if_type = windows_if_type(name);
            adapter.description = name;
            adapter.friendly_name = name;
            adapter.has_gateway = gateways.count(name) > 0;
        }
        adapter.up = adapter.up || ((it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING));
        // An entry without an address, or with one of another family, still counts: its adapter
        // has been recorded above with its state, and only the unicast list stays as it was.
        if (!it->ifa_addr) continue;
        UnicastAddress address;
        if (it->ifa_addr->sa_family == AF_INET) {
            address.address.family = IpAddress::Family::v4;
            std::memcpy(address.address.bytes.data(),
                        &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, 4);
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            address.address.family = IpAddress::Family::v6;
            std::memcpy(address.address.bytes.data(),
                        reinterpret_cast<const sockaddr_in6*>(it->ifa_addr)->sin6_addr.s6_addr, 16);
        } else {
            continue;
        }
        address.prefix_length = prefix_of(it->ifa_netmask);
        adapter.unicast.push_back(address);
    }
    ::freeifaddrs(list);
    std::vector<AdapterRecord> out;
    // `order` holds each name once, so no record is moved from twice.
    for (const auto& name : order)
        out.push_back(std::move(by_name[name]));
    return out;
}

}  // namespace tirn::platform
