// The sockets of the SOCKS5 proxy. Winsock on Windows, BSD sockets on Linux;
// the two differ in how a socket is pinned to an interface (IP_UNICAST_IF
// with the index in network byte order; SO_BINDTODEVICE by the index's name),
// in how a listener is protected from being shared, and in how a blocked
// accept is woken.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tirn::platform {

using Socket = intptr_t;  // SOCKET (an unsigned pointer-sized handle) or an fd
inline constexpr Socket kNoSocket = -1;

struct Ipv4Endpoint {
    std::array<uint8_t, 4> address;
    uint16_t port;
};

// Winsock 2.2 start-up; nothing on Linux.
void init_sockets();
int last_socket_error();

Socket tcp_socket();
void close_socket(Socket socket);

// The listener's address-reuse setting in the platform's safe form: on Linux
// SO_REUSEADDR (rebind past TIME_WAIT; a live listener still can't be
// shared); on Windows SO_EXCLUSIVEADDRUSE, since SO_REUSEADDR there would let
// another program bind the same port and take the proxy's clients.
void set_listener_reuse(Socket listener);
bool bind_ipv4(Socket socket, const Ipv4Endpoint& endpoint);
bool listen_max(Socket listener);
uint16_t local_port(Socket socket);
enum class SocketAccept {
    accepted,
    none_waiting,  // a non-blocking listener with nothing in its queue
    failed,        // no descriptors left, or the listener was woken for a stop
};
// The accepted socket is non-blocking and not inherited by child processes.
SocketAccept accept_client(Socket listener, Socket& client);
// Makes a blocked accept_client on this listener return. On Windows this
// closes the listener and sets it to kNoSocket.
void wake_accept(Socket& listener);

// Numeric dotted IPv4 text only.
std::optional<Ipv4Endpoint> parse_ipv4(const std::string& text, uint16_t port);
// Name or address, IPv4 TCP; the first result.
std::optional<Ipv4Endpoint> resolve_ipv4(const std::string& host, uint16_t port);

// Outgoing traffic of the socket leaves through this interface only.
bool pin_to_interface(Socket socket, uint32_t interface_index);

bool set_nonblocking(Socket socket);

enum class ConnectStart { connected, in_progress, failed };
ConnectStart start_connect(Socket socket, const Ipv4Endpoint& endpoint);

enum class ConnectWait { connected, failed, timed_out };
// Waits for a connect started on a non-blocking socket.
ConnectWait wait_connected(Socket socket, std::chrono::milliseconds limit);

struct PollEntry {
    Socket socket;
    bool want_read;
    bool want_write;
    bool readable;  // also set on hang-up or error, so the next call reports it
    bool writable;
};
// >0: something is ready; 0: the limit passed; <0: the wait failed. Any
// count; up to four are waited for without allocating.
int poll_sockets(PollEntry* entries, size_t count, std::chrono::milliseconds limit);

// Non-blocking transfers: bytes moved, 0 from receive at the end of data,
// kWouldBlock or kIoError.
inline constexpr long kWouldBlock = -1;
inline constexpr long kIoError = -2;
long receive_some(Socket socket, void* buffer, size_t size);
long send_some(Socket socket, const void* data, size_t size);
// No more data will be sent; the peer sees the end of data.
void shutdown_send(Socket socket);

}  // namespace tirn::platform
