/*
 * Wraps Winsock behind a plain Socket value for TCP over IPv4 and turns its results into small
 * enums, booleans or the kWouldBlock and kIoError codes. init_sockets has to run before the other
 * calls. A listener goes through tcp_socket, set_listener_reuse, bind_ipv4 and listen_max before
 * accept_client. An outgoing socket is made non-blocking, then goes through start_connect and
 * wait_connected. Winsock keeps the last error per thread, so it must be read before another
 * socket call replaces it.
 */
#include "platform/proxy_socket.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <array>
#include <cstring>
#include <vector>

#include "platform/ipv4_sockaddr.h"

namespace tirn::platform {

namespace {

SOCKET sock(Socket socket) {
    return static_cast<SOCKET>(socket);
}

bool would_block(int error) {
    return error == WSAEWOULDBLOCK;
}

}  // namespace

void init_sockets() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
}

int last_socket_error() {
    return WSAGetLastError();
}

Socket tcp_socket() {
    // Not inheritable, so a child process cannot hold the connection or port open after this
    // process closes it.
    SOCKET s =
        WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? kNoSocket : Socket(s);
}

void close_socket(Socket socket) {
    if (socket != kNoSocket) closesocket(sock(socket));
}

void set_listener_reuse(Socket listener) {
    // Asks for exclusive use, despite the function's name: no other socket can then bind the same
    // address and port, even with SO_REUSEADDR. It only has an effect when set before bind_ipv4.
    BOOL on = TRUE;
    setsockopt(sock(listener), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
               sizeof on);
}

bool bind_ipv4(Socket socket, const Ipv4Endpoint& endpoint) {
    sockaddr_in addr = to_sockaddr(endpoint);
    return bind(sock(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool listen_max(Socket listener) {
    return listen(sock(listener), SOMAXCONN) == 0;
}

uint16_t local_port(Socket socket) {
    sockaddr_in addr{};
    int length = sizeof addr;
    // After a bind to port 0 this yields the port the system picked. A result of 0 means the
    // lookup failed or the socket has no port yet.
    if (getsockname(sock(socket), reinterpret_cast<sockaddr*>(&addr), &length) != 0) return 0;
    return ntohs(addr.sin_port);
}

// An accepted socket takes the listener's non-blocking mode; it is made
// non-blocking here as well, so that does not depend on the listener.
SocketAccept accept_client(Socket listener, Socket& client) {
    client = kNoSocket;
    SOCKET s = accept(sock(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) {
        int error = WSAGetLastError();
        // A reset here means the client gave up while still queued; the listener itself still
        // works, so the caller just goes on waiting.
        return would_block(error) || error == WSAECONNRESET ? SocketAccept::none_waiting
                                                            : SocketAccept::failed;
    }
    // accept() has no counterpart to the no-inherit flag of tcp_socket, so inheritance is switched
    // off afterwards.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long on = 1;
    ioctlsocket(s, FIONBIO, &on);
    client = Socket(s);
    return SocketAccept::accepted;
}

// Closing the listener is what makes a blocked accept() return on Windows.
void wake_accept(Socket& listener) {
    closesocket(sock(listener));
    // Cleared through the reference, so a later close_socket does nothing instead of closing a
    // handle value that may have been reused.
    listener = kNoSocket;
}

// IP_UNICAST_IF takes an IPv4 interface index in network byte order.
bool pin_to_interface(Socket socket, uint32_t interface_index) {
    // On a little-endian machine, index 12 (0x0000000C) is passed as 0x0C000000.
    DWORD index = htonl(interface_index);
    return setsockopt(sock(socket), IPPROTO_IP, IP_UNICAST_IF,
                      reinterpret_cast<const char*>(&index), sizeof index) == 0;
}

bool set_nonblocking(Socket socket) {
    u_long on = 1;
    return ioctlsocket(sock(socket), FIONBIO, &on) == 0;
}

ConnectStart start_connect(Socket socket, const Ipv4Endpoint& endpoint) {
    sockaddr_in addr = to_sockaddr(endpoint);
    if (connect(sock(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return ConnectStart::connected;
    // "Would block" means the handshake is under way, and wait_connected gives its outcome. A
    // blocking socket would wait inside connect() instead.
    return would_block(WSAGetLastError()) ? ConnectStart::in_progress : ConnectStart::failed;
}

// select, not WSAPoll: older WSAPoll never reports a connect that failed.
ConnectWait wait_connected(Socket socket, std::chrono::milliseconds limit) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(sock(socket), &writable);
    // Winsock reports a failed non-blocking connect in the exception set, not the writable one;
    // without it a refusal would look like a timeout.
    FD_SET(sock(socket), &failed);
    // Split because the second part counts microseconds below one million: 1500 ms becomes 1 s and
    // 500000 us.
    timeval wait{long(limit.count() / 1000), long(limit.count() % 1000) * 1000};
    int n = select(0, nullptr, &writable, &failed, &wait);
    if (n == 0) return ConnectWait::timed_out;
    if (n < 0 || FD_ISSET(sock(socket), &failed)) return ConnectWait::failed;
    int error = 0;
    int length = sizeof error;
    if (getsockopt(sock(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) !=
            0 ||
        error != 0)
        return ConnectWait::failed;
    return ConnectWait::connected;
}

int poll_sockets(PollEntry* entries, size_t count, std::chrono::milliseconds limit) {
    // Up to four entries stay on the stack, so the usual small poll needs no allocation; polls
    // points at whichever storage is used.
    std::array<WSAPOLLFD, 4> few;
    std::vector<WSAPOLLFD> many;
    WSAPOLLFD* polls = few.data();
    if (count > few.size()) {
        many.resize(count);
        polls = many.data();
    }
    for (size_t i = 0; i < count; ++i) {
        SHORT events = 0;
        if (entries[i].want_read) events |= POLLRDNORM;
        if (entries[i].want_write) events |= POLLWRNORM;
        polls[i] = {sock(entries[i].socket), events, 0};
    }
    int n = WSAPoll(polls, ULONG(count), INT(limit.count()));
    if (n == SOCKET_ERROR) return -1;
    for (size_t i = 0; i < count; ++i) {
        SHORT r = polls[i].revents;
        // Hang-ups and errors are reported even when not asked for. Counting them as readable
        // makes the caller's next receive_some meet the end or the error instead of polling
        // forever.
        entries[i].readable = r & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL);
        entries[i].writable = r & (POLLWRNORM | POLLERR);
    }
    return n;
}

long receive_some(Socket socket, void* buffer, size_t size) {
    int n = recv(sock(socket), static_cast<char*>(buffer), int(size), 0);
    // Zero is passed on as it is: for a non-empty buffer it means the peer has ended its side.
    if (n >= 0) return n;
    return would_block(WSAGetLastError()) ? kWouldBlock : kIoError;
}

long send_some(Socket socket, const void* data, size_t size) {
    int n = send(sock(socket), static_cast<const char*>(data), int(size), 0);
    // May be less than size; the caller has to send the rest itself.
    if (n >= 0) return n;
    return would_block(WSAGetLastError()) ? kWouldBlock : kIoError;
}

void shutdown_send(Socket socket) {
    // The peer sees the end of the stream after the data already queued, while this side can still
    // receive.
    shutdown(sock(socket), SD_SEND);
}

}  // namespace tirn::platform
