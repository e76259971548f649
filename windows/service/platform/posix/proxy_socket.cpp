/*
 * Wraps the POSIX calls for IPv4 TCP sockets so that callers see enums and sentinel values instead
 * of raw results. A listener goes through tcp_socket, bind_ipv4 and listen_max, then
 * accept_client, which hands out sockets that are already non-blocking. A socket from tcp_socket
 * starts out blocking, so set_nonblocking has to come before start_connect if wait_connected is to
 * bound the connect in time. Data then moves through poll_sockets, receive_some and send_some,
 * where kWouldBlock tells the caller to poll again.
 */
#include "platform/proxy_socket.h"

#include "platform/ipv4_sockaddr.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tirn::platform {

namespace {

int fd(Socket socket) {
    return static_cast<int>(socket);
}

}  // namespace

void init_sockets() {}

int last_socket_error() {
    return errno;
}

Socket tcp_socket() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? kNoSocket : Socket(s);
}

void close_socket(Socket socket) {
    if (socket != kNoSocket) ::close(fd(socket));
}

void set_listener_reuse(Socket listener) {
    int on = 1;
    ::setsockopt(fd(listener), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

bool bind_ipv4(Socket socket, const Ipv4Endpoint& endpoint) {
    sockaddr_in addr = to_sockaddr(endpoint);
    return ::bind(fd(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool listen_max(Socket listener) {
    return ::listen(fd(listener), SOMAXCONN) == 0;
}

uint16_t local_port(Socket socket) {
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    // After a bind to port 0 this yields the port the kernel picked; 0 as a result means the query
    // failed.
    if (::getsockname(fd(socket), reinterpret_cast<sockaddr*>(&addr), &length) != 0) return 0;
    return ntohs(addr.sin_port);
}

SocketAccept accept_client(Socket listener, Socket& client) {
    for (;;) {
        // On Linux an accepted socket does not inherit O_NONBLOCK from its listener, so both flags
        // are set here, in one step with the accept.
        int s = ::accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (s >= 0) {
            client = Socket(s);
            return SocketAccept::accepted;
        }
        client = kNoSocket;
        switch (errno) {
            case EINTR:
                continue;
            // A connection that was reset before it was taken counts as none.
            case EAGAIN:
#if EWOULDBLOCK != EAGAIN
            // Where both names have the same value, a second case label would not compile.
            case EWOULDBLOCK:
#endif
            case ECONNABORTED:
                return SocketAccept::none_waiting;
            default:
                return SocketAccept::failed;
        }
    }
}

// Closing an fd does not wake a thread blocked in accept() on Linux; shutting
// the listener down does (accept fails with EINVAL). The caller closes it.
void wake_accept(Socket& listener) {
    ::shutdown(fd(listener), SHUT_RDWR);
}

bool pin_to_interface(Socket socket, uint32_t interface_index) {
    char name[IF_NAMESIZE] = {};
    if (!::if_indextoname(interface_index, name)) return false;
    return ::setsockopt(fd(socket), SOL_SOCKET, SO_BINDTODEVICE, name,
                        socklen_t(std::strlen(name))) == 0;
}

bool set_nonblocking(Socket socket) {
    int flags = ::fcntl(fd(socket), F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

ConnectStart start_connect(Socket socket, const Ipv4Endpoint& endpoint) {
    sockaddr_in addr = to_sockaddr(endpoint);
    if (::connect(fd(socket), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return ConnectStart::connected;
    // EINPROGRESS comes only from a non-blocking socket; its outcome is then fetched with
    // wait_connected.
    return errno == EINPROGRESS ? ConnectStart::in_progress : ConnectStart::failed;
}

ConnectWait wait_connected(Socket socket, std::chrono::milliseconds limit) {
    pollfd p{fd(socket), POLLOUT, 0};
    int n;
    do {
        n = ::poll(&p, 1, int(limit.count()));
    } while (n < 0 && errno == EINTR);
    if (n == 0) return ConnectWait::timed_out;
    if (n < 0) return ConnectWait::failed;
    // A refused connect also ends the poll, so only SO_ERROR tells success from failure.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return ConnectWait::failed;
    return ConnectWait::connected;
}

int poll_sockets(PollEntry* entries, size_t count, std::chrono::milliseconds limit) {
    // Up to four entries are polled from the stack; a fifth moves the whole set to the heap.
    std::array<pollfd, 4> few;
    std::vector<pollfd> many;
    pollfd* polls = few.data();
    if (count > few.size()) {
        many.resize(count);
        polls = many.data();
    }
    for (size_t i = 0; i < count; ++i) {
        short events = 0;
        if (entries[i].want_read) events |= POLLIN;
        if (entries[i].want_write) events |= POLLOUT;
        polls[i] = {fd(entries[i].socket), events, 0};
    }
    int n = ::poll(polls, nfds_t(count), int(limit.count()));
    // An interrupted poll counts as a round with nothing ready and leaves the entries' flags as
    // they were.
    if (n < 0) return errno == EINTR ? 0 : -1;
    for (size_t i = 0; i < count; ++i) {
        short r = polls[i].revents;
        // Hangups and errors count as readable, even if not asked for, so that the next
        // receive_some picks up the end or the error.
        entries[i].readable = r & (POLLIN | POLLHUP | POLLERR | POLLNVAL);
        entries[i].writable = r & (POLLOUT | POLLERR);
    }
    return n;
}

long receive_some(Socket socket, void* buffer, size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd(socket), buffer, size, 0);
        // 0 is passed on as the peer's orderly end of stream, distinct from kWouldBlock.
        if (n >= 0) return long(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kIoError;
    }
}

long send_some(Socket socket, const void* data, size_t size) {
    for (;;) {
        // Without MSG_NOSIGNAL a send to a closed connection would raise SIGPIPE, which ends the
        // process by default. The count may be less than size, and the rest is left to the caller.
        ssize_t n = ::send(fd(socket), data, size, MSG_NOSIGNAL);
        if (n >= 0) return long(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : kIoError;
    }
}

void shutdown_send(Socket socket) {
    ::shutdown(fd(socket), SHUT_WR);
}

}  // namespace tirn::platform
