// A client of the service's SOCK_SEQPACKET socket for tests and benchmarks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tirn::test {

// Connects, sends one message, reads one reply. nullopt when the connection
// fails or the service closes without a reply.
std::optional<std::string> exchange(const std::string& socket_path, std::string_view request);

// Connects and returns the socket (or -1).
int connect_socket(const std::string& socket_path);

}  // namespace tirn::test
