/*
 * Carries one request and one reply over a Unix sequenced-packet socket: exchange opens a
 * connection through connect_socket, sends, receives once and closes.
 */
#include "pipe_test_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace tirn::test {

int connect_socket(const std::string& socket_path) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zero-initialised address supplies the
    // terminator.
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::optional<std::string> exchange(const std::string& socket_path, std::string_view request) {
    int fd = connect_socket(socket_path);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> reply;
    // MSG_NOSIGNAL turns a closed peer into a failed send, where SIGPIPE would end the test
    // process.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buffer[16384];
        // One recv takes one whole message, as SOCK_SEQPACKET keeps boundaries; what exceeds the
        // buffer is dropped.
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) reply.emplace(buffer, size_t(n));
    }
    ::close(fd);
    return reply;
}

}  // namespace tirn::test
