// Address parsing and name lookup for the proxy; the same calls on both
// systems.
#include "platform/ipv4_sockaddr.h"

#ifndef _WIN32
#include <netdb.h>
#endif

namespace tirn::platform {

std::optional<Ipv4Endpoint> parse_ipv4(const std::string& text, uint16_t port) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    Ipv4Endpoint endpoint{};
    std::memcpy(endpoint.address.data(), &address, 4);
    endpoint.port = port;
    return endpoint;
}

std::optional<Ipv4Endpoint> resolve_ipv4(const std::string& host, uint16_t port) {
    // A name with a NUL in it would be cut at the NUL and name another host.
    if (host.find('\0') != std::string::npos) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* results = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &results) != 0 || !results)
        return std::nullopt;
    Ipv4Endpoint endpoint = from_sockaddr(*reinterpret_cast<const sockaddr_in*>(results->ai_addr));
    freeaddrinfo(results);
    return endpoint;
}

}  // namespace tirn::platform
