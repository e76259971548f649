// One entry of the OS's network adapter list, as far as the service reads it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tirn {

struct IpAddress {
    enum class Family { v4, v6 } family = Family::v4;
    std::array<uint8_t, 16> bytes{};  // network order; IPv4 uses the first 4

    static IpAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
    // Parses dotted IPv4 or textual IPv6; false when the text is neither.
    static bool parse(const std::string& text, IpAddress& out);
    std::string to_text() const;
};

struct UnicastAddress {
    IpAddress address;
    unsigned prefix_length = 0;  // on-link prefix length
};

// Windows interface types (IF_TYPE_*) that the tunnel test looks at.
namespace if_type {
inline constexpr unsigned long ethernet = 6;
inline constexpr unsigned long ppp = 23;
inline constexpr unsigned long software_loopback = 24;
inline constexpr unsigned long prop_virtual = 53;
inline constexpr unsigned long wireless = 71;
inline constexpr unsigned long tunnel = 131;
}  // namespace if_type

struct AdapterRecord {
    unsigned long if_type = if_type::ethernet;
    std::string description;
    std::string friendly_name;
    bool up = false;
    bool has_gateway = false;
    std::vector<UnicastAddress> unicast;
    std::vector<IpAddress> dns_servers;
};

}  // namespace tirn
