/*
 * Sorts the machine's network adapters into tunnels and physical ones and builds two
 * comma-separated lists: local addresses of the physical adapters and DNS servers of the tunnels.
 * Both rest on is_tunnel_adapter, which goes by interface type first and by product names second.
 * The overloads that take only a size query the system and pass the records on; the others work
 * purely on the records given.
 */
#include "adapters.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "address_list.h"
#include "platform/adapter_query.h"

namespace tirn {

namespace {

// Checked in this order against description and friendly name, ignoring case.
constexpr std::array<std::string_view, 7> kTunnelMarkers = {
    "WireGuard", "OpenVPN", "TAP-", "Wintun", "Data Channel Offload", "ovpn-dco", "TirnVPN",
};

// These types count as tunnels whatever the adapter is called. Loopback is among them, which keeps
// it out of the physical list.
constexpr std::array<unsigned long, 4> kTunnelTypes = {if_type::ppp, if_type::software_loopback,
                                                       if_type::prop_virtual, if_type::tunnel};

bool contains_ignoring_case(std::string_view text, std::string_view marker) {
    // The cast matters: tolower is undefined for negative char values.
    auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    return std::search(text.begin(), text.end(), marker.begin(), marker.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// Tests the ten bits of fe80::/10, so second bytes 0x80 to 0xbf match.
bool is_link_local_v6(const IpAddress& ip) {
    return ip.bytes[0] == 0xfe && (ip.bytes[1] & 0xc0) == 0x80;
}

bool is_site_local_v6(const IpAddress& ip) {
    return ip.bytes[0] == 0xfe && (ip.bytes[1] & 0xc0) == 0xc0;
}

// Clears the bits after the prefix, counting from the top bit of byte 0. For prefix 60, byte 7
// keeps its upper four bits, so 0x2b becomes 0x20; 128 changes nothing.
IpAddress masked(IpAddress ip, unsigned prefix) {
    for (unsigned bit = prefix; bit < 128; ++bit)
        ip.bytes[bit / 8] &= uint8_t(~(0x80u >> (bit % 8)));
    return ip;
}

}  // namespace

bool is_tunnel_adapter(const AdapterRecord& adapter) {
    if (std::find(kTunnelTypes.begin(), kTunnelTypes.end(), adapter.if_type) != kTunnelTypes.end())
        return true;
    return std::any_of(kTunnelMarkers.begin(), kTunnelMarkers.end(), [&](std::string_view m) {
        return contains_ignoring_case(adapter.description, m) ||
               contains_ignoring_case(adapter.friendly_name, m);
    });
}

std::string physical_local_addresses(const std::vector<AdapterRecord>& adapters, size_t size) {
    std::string list;
    bool saw_v6 = false;
    for (const auto& adapter : adapters) {
        if (!adapter.up || !adapter.has_gateway || is_tunnel_adapter(adapter)) continue;
        for (const auto& uni : adapter.unicast) {
            const IpAddress& ip = uni.address;
            if (ip.family == IpAddress::Family::v4) {
                std::string text = ip.to_text();
                // 169.254.x.x is what a host assigns itself when it gets no address.
                if (text.rfind("169.254.", 0) != 0) append_unique(text, list, size);
                continue;
            }
            if (is_link_local_v6(ip)) continue;
            // An unusable length becomes 64; taking 0 literally would yield a network covering
            // every IPv6 address.
            unsigned prefix =
                uni.prefix_length == 0 || uni.prefix_length > 128 ? 64 : uni.prefix_length;
            // Lists the network rather than the host, so further addresses the machine takes in
            // the same prefix are covered too.
            append_unique(masked(ip, prefix).to_text() + "/" + std::to_string(prefix), list, size);
            saw_v6 = true;
        }
    }
    constexpr std::string_view kLinkLocal = "fe80::/10";
    // The text is 9 characters plus a comma. With size 64, a list of 52 grows to 62, while one of
    // 53 is left alone.
    if (saw_v6 && !list_contains(list, kLinkLocal) && list.size() + 11 < size) {
        if (!list.empty()) list += ',';
        list += kLinkLocal;
    }
    return list;
}

std::string tunnel_dns_servers(const std::vector<AdapterRecord>& adapters, size_t size) {
    std::string list;
    for (const auto& adapter : adapters) {
        // Loopback needs its own test because is_tunnel_adapter says yes to it.
        if (!adapter.up || adapter.if_type == if_type::software_loopback ||
            !is_tunnel_adapter(adapter))
            continue;
        for (const auto& dns : adapter.dns_servers) {
            // Windows reports fec0: placeholder servers on adapters that have no IPv6 DNS
            // configured.
            if (dns.family == IpAddress::Family::v6 && is_site_local_v6(dns)) continue;
            std::string quoted(1, '\'');
            quoted += dns.to_text();
            quoted += '\'';
            append_unique(quoted, list, size);
        }
    }
    return list;
}

std::string physical_local_addresses(size_t size) {
    auto adapters = platform::query_adapters(platform::AdapterQuery::addresses);
    // A failed query gives an empty string, the same as finding no address.
    return adapters ? physical_local_addresses(*adapters, size) : std::string();
}

std::string tunnel_dns_servers(size_t size) {
    auto adapters = platform::query_adapters(platform::AdapterQuery::dns_servers);
    return adapters ? tunnel_dns_servers(*adapters, size) : std::string();
}

}  // namespace tirn
