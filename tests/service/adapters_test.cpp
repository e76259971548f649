/*
 * Checks how adapter records are sorted into physical and tunnel ones and turned into
 * comma-separated address lists. The helpers build records in memory, so nothing depends on the
 * network of the machine that runs the tests. The tunnel test comes first because the lists rest
 * on the same distinction: local addresses come from physical adapters, DNS servers from tunnel
 * ones. The remaining tests cover the size limit and the rule that an element is listed once.
 */
#include "adapters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "address_list.h"

namespace tirn {
namespace {

// A text that does not parse fails the test but does not stop it, because EXPECT_TRUE carries on;
// the message names the bad text.
IpAddress ip(const std::string& text) {
    IpAddress out;
    EXPECT_TRUE(IpAddress::parse(text, out)) << text;
    return out;
}

// Starts from a record that passes every condition for a local address: Ethernet type, up, with a
// gateway and no tunnel marker in its texts. A test then spoils one field to show that this field
// alone shuts the adapter out.
AdapterRecord physical(std::vector<UnicastAddress> unicast, std::string name = "Ethernet") {
    AdapterRecord a;
    a.if_type = if_type::ethernet;
    a.friendly_name = name;
    a.description = "Intel(R) Ethernet Connection";
    a.up = true;
    a.has_gateway = true;
    a.unicast = std::move(unicast);
    return a;
}

// The adapter type already makes this a tunnel, whatever the name and description say. Gateway and
// unicast addresses keep the record's defaults, as the DNS tests do not set them.
AdapterRecord tunnel(std::vector<IpAddress> dns) {
    AdapterRecord a;
    a.if_type = if_type::prop_virtual;
    a.friendly_name = "TirnVPN";
    a.description = "WireGuard Tunnel";
    a.up = true;
    a.dns_servers = std::move(dns);
    return a;
}

TEST(IsTunnelAdapter, ByTypeOrByMarkerInNameOrDescription) {
    struct Case {
        unsigned long type;
        std::string description, name;
        bool tunnel;
    };
    // The rows with an Ethernet or wireless type show the text markers at work, found in the
    // description or in the name. The rows with "x" in both texts leave the type as the sole
    // reason for a yes.
    const Case cases[] = {
        {if_type::ethernet, "Intel(R) Ethernet", "Ethernet", false},
        {if_type::ethernet, "Realtek", "my tap-adapter", true},   // any case
        {if_type::ethernet, "Realtek", "my tap adapter", false},  // marker needs the hyphen
        {if_type::ethernet, "Realtek", "laptop", false},
        {if_type::wireless, "wireguard tunnel", "Wi-Fi", true},
        {if_type::ethernet, "OpenVPN Data Channel Offload", "Local Area Connection", true},
        {if_type::ethernet, "Wintun Userspace Tunnel", "x", true},
        {if_type::ethernet, "x", "OVPN-DCO", true},
        {if_type::ethernet, "x", "tirnvpn", true},
        {if_type::ppp, "x", "x", true},
        {if_type::software_loopback, "x", "x", true},
        {if_type::prop_virtual, "x", "x", true},
        {if_type::tunnel, "x", "x", true},
    };
    for (const Case& c : cases) {
        AdapterRecord a;
        a.if_type = c.type;
        a.description = c.description;
        a.friendly_name = c.name;
        EXPECT_EQ(is_tunnel_adapter(a), c.tunnel) << c.description << " / " << c.name;
    }
}

TEST(PhysicalLocalAddresses, ListsUsableAddressesOfPhysicalAdaptersWithGateway) {
    struct Case {
        const char* what;
        std::vector<AdapterRecord> adapters;
        std::string expected;
    };
    AdapterRecord no_gateway = physical({{ip("10.1.1.1"), 24}});
    no_gateway.has_gateway = false;
    AdapterRecord down = physical({{ip("10.1.1.2"), 24}});
    down.up = false;
    // Up, with a gateway and of Ethernet type, so the description set on the next line is what
    // makes it a tunnel.
    AdapterRecord vpn = physical({{ip("10.8.0.2"), 24}});
    vpn.description = "TAP-Windows Adapter V9";
    // A global IPv6 address is listed as its network: 2001:db8:1:2:a:b:c:d with prefix 64 keeps
    // the first four groups and becomes 2001:db8:1:2::/64. fe80::/10 follows once at the end,
    // after the networks of all adapters. IPv4 addresses are listed whole, without their prefix.
    const Case cases[] = {
        {"APIPA and link-local dropped; no fe80::/10 without a global IPv6 element",
         {physical({{ip("192.168.1.10"), 24}, {ip("169.254.3.4"), 16}, {ip("fe80::1"), 64}})},
         "192.168.1.10"},
        {"global IPv6 masked to its network, then fe80::/10",
         {physical({{ip("2001:db8:1:2:a:b:c:d"), 64}})},
         "2001:db8:1:2::/64,fe80::/10"},
        {"prefix 0 or above 128 counts as /64",
         {physical({{ip("2001:db8:1:2:a:b:c:d"), 0}, {ip("2001:db8:9:9:a:b:c:d"), 200}})},
         "2001:db8:1:2::/64,2001:db8:9:9::/64,fe80::/10"},
        {"two adapters in the same IPv6 network give it once",
         {physical({{ip("2001:db8:1:2::10"), 64}}), physical({{ip("2001:db8:1:2::20"), 64}})},
         "2001:db8:1:2::/64,fe80::/10"},
        {"no gateway, down and tunnel adapters contribute nothing",
         {no_gateway, down, vpn, physical({{ip("192.168.0.5"), 24}})},
         "192.168.0.5"},
        {"nothing at all", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(physical_local_addresses(c.adapters, 4096), c.expected) << c.what;
}

TEST(PhysicalLocalAddresses, StopsGrowingAtTheBufferSize) {
    // "10.0.0.1" is 8 characters: it fits while 0 + 8 + 2 < size.
    std::vector<AdapterRecord> adapters = {physical({{ip("10.0.0.1"), 8}, {ip("10.0.0.2"), 8}})};
    // At size 10 the sum 0 + 8 + 2 equals the size and the address is left out whole, not cut
    // short; size 11 is the first that takes it.
    EXPECT_EQ(physical_local_addresses(adapters, 10), "");
    EXPECT_EQ(physical_local_addresses(adapters, 11), "10.0.0.1");
    // The second one fits while 8 + 8 + 2 < size.
    EXPECT_EQ(physical_local_addresses(adapters, 18), "10.0.0.1");
    // The full list is 17 characters long, comma included, and needs a size of at least 19.
    EXPECT_EQ(physical_local_addresses(adapters, 19), "10.0.0.1,10.0.0.2");
}

TEST(TunnelDnsServers, QuotesServersOfTunnelAdaptersAndSkipsSiteLocal) {
    std::vector<AdapterRecord> adapters = {tunnel({ip("10.2.0.1"), ip("fec0:0:0:ffff::1")})};
    EXPECT_EQ(tunnel_dns_servers(adapters, 4096), "'10.2.0.1'");

    // A loopback adapter counts as a tunnel for is_tunnel_adapter, yet its server must not show up
    // in the list.
    AdapterRecord loopback = tunnel({ip("127.0.0.53")});
    loopback.if_type = if_type::software_loopback;
    AdapterRecord phys = physical({});
    phys.dns_servers = {ip("192.168.1.1")};
    AdapterRecord second = tunnel({ip("10.2.0.1"), ip("fd00::53")});
    adapters = {loopback, phys, tunnel({ip("10.2.0.1")}), second};
    EXPECT_EQ(tunnel_dns_servers(adapters, 4096), "'10.2.0.1','fd00::53'");
}

TEST(AppendUnique, MatchesWholeElementsOnly) {
    std::string list = "10.0.0.11,10.0.0.2";
    append_unique("10.0.0.1", list, 4096);  // a prefix of an element is not a match
    append_unique("0.0.0.2", list, 4096);   // nor is a suffix
    append_unique("10.0.0.2", list, 4096);
    EXPECT_EQ(list, "10.0.0.11,10.0.0.2,10.0.0.1,0.0.0.2");
}

}  // namespace
}  // namespace tirn
