// Ipv4Endpoint to and from the system's sockaddr_in, for the socket layers
// of both systems.
#pragma once

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <cstring>

#include "platform/proxy_socket.h"

namespace tirn::platform {

inline sockaddr_in to_sockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    std::memcpy(&addr.sin_addr, endpoint.address.data(), 4);
    addr.sin_port = htons(endpoint.port);
    return addr;
}

inline Ipv4Endpoint from_sockaddr(const sockaddr_in& addr) {
    Ipv4Endpoint endpoint{};
    std::memcpy(endpoint.address.data(), &addr.sin_addr, 4);
    endpoint.port = ntohs(addr.sin_port);
    return endpoint;
}

}  // namespace tirn::platform
