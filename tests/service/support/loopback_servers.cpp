/*
 * Gives tests small TCP servers on the loopback address and the client calls to talk to them,
 * directly or through a SOCKS5 proxy. A server has one acceptor thread, which starts a worker
 * thread for each connection; the worker echoes, answers one HTTP request or streams a set number
 * of bytes. The stop flag, the peer list and the open descriptors are shared between these threads
 * and the destructor under mutex_. Client reads have a time limit, so a silent peer ends a read
 * instead of hanging the test.
 */
#include "loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tirn::test {

namespace {

// The port is left at 0 in the bind, so the kernel picks a free one and getsockname reads it back.
// On failure the result is -1 and *port is unchanged.
int listen_loopback(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

LoopbackServer::LoopbackServer(Mode mode, std::string body, uint64_t stream_bytes)
    : mode_(mode), body_(std::move(body)), stream_bytes_(stream_bytes) {
    // The listener must exist before the acceptor thread starts, because that thread uses it at
    // once.
    listener_ = listen_loopback(&port_);
    acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
    {
        // The flag is set and the connections are shut down under one lock. Shutdown wakes workers
        // blocked in recv or send but leaves the descriptors open, as closing them is the workers'
        // job. The lock must be released before the joins, because each worker takes it once more
        // on its way out.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : connections_)
            ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(listener_, SHUT_RDWR);
    // Only the acceptor adds to workers_, so once it has ended the list can be walked without the
    // lock.
    acceptor_.join();
    ::close(listener_);
    for (std::thread& t : workers_)
        t.join();
}

std::vector<std::string> LoopbackServer::peers() const {
    std::lock_guard lock(mutex_);
    return peers_;
}

void LoopbackServer::accept_loop() {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        // Taken after accept4 returns, so waiting for a client does not block others. A connection
        // that arrives during shutdown is either listed before the destructor goes through the
        // list, or sees stopping_ here and is closed.
        std::lock_guard lock(mutex_);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        if (stopping_) {
            ::close(fd);
            return;
        }
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        peers_.push_back(text);
        connections_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void LoopbackServer::serve(int fd) {
    std::vector<char> buffer(65536);
    switch (mode_) {
        case Mode::echo:
            for (;;) {
                ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0 || !send_all(fd, buffer.data(), size_t(n))) break;
            }
            break;
        case Mode::http: {
            std::string head;
            // Reads up to the blank line that ends the request head; what the request asks for is
            // not looked at. If the peer stops sending early, the reply is still attempted.
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                head.append(buffer.data(), size_t(n));
            }
            std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                "Content-Length: " +
                std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
            if (send_all(fd, reply.data(), reply.size())) send_all(fd, body_.data(), body_.size());
            break;
        }
        case Mode::stream: {
            std::memset(buffer.data(), 'x', buffer.size());
            uint64_t left = stream_bytes_;
            while (left > 0) {
                // The last piece may be short: 100000 bytes go out as 65536 and then 34464.
                size_t n = left < buffer.size() ? size_t(left) : buffer.size();
                if (!send_all(fd, buffer.data(), n)) break;
                left -= n;
            }
            break;
        }
    }
    // The descriptor leaves the list and is closed under the same lock. Otherwise the destructor
    // could shut down a number that the kernel has already given to another socket.
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (*it == fd) {
            connections_.erase(it);
            break;
        }
    }
    ::close(fd);
}

int connect_loopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into a false
// result, where SIGPIPE would end the test process.
bool send_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

namespace {

// With stop_at_max false, max is ignored and reading goes on until the peer closes or time runs
// out. *closed becomes true on end of stream and also on a receive error; after a timeout it stays
// false.
std::string read_some(int fd, size_t max, std::chrono::milliseconds limit, bool stop_at_max,
                      bool* closed) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<char> buffer(65536);
    if (closed) *closed = false;
    while (!stop_at_max || out.size() < max) {
        // Worked out again on each round against one fixed deadline, so a peer that sends a byte
        // now and then cannot stretch the limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) break;
        // Never asks for more than is still missing, so bytes beyond max stay in the socket for
        // the next read.
        size_t want = stop_at_max ? std::min(buffer.size(), max - out.size()) : buffer.size();
        ssize_t n = ::recv(fd, buffer.data(), want, 0);
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        out.append(buffer.data(), size_t(n));
    }
    return out;
}

}  // namespace

std::string read_until_close(int fd, std::chrono::milliseconds limit, bool* closed) {
    return read_some(fd, 0, limit, false, closed);
}

// Returns fewer than n bytes on a timeout or an early close, so callers have to check what they
// got.
std::string read_exactly(int fd, size_t n, std::chrono::milliseconds limit) {
    return read_some(fd, n, limit, true, nullptr);
}

// Returns a connected descriptor that the caller must close, or -1 after closing it here. With
// by_name the proxy gets the host name to resolve; otherwise host must be a dotted IPv4 address.
int socks_connect(uint16_t proxy_port, const std::string& host, uint16_t port, bool by_name) {
    int fd = connect_loopback(proxy_port);
    if (fd < 0) return -1;
    // The greeting first, the request after its answer, as real clients do
    // (some proxies read the greeting with one receive).
    const char greeting[] = {5, 1, 0};
    if (!send_all(fd, greeting, sizeof greeting) ||
        read_exactly(fd, 2, std::chrono::seconds(30)) != std::string{5, 0}) {
        ::close(fd);
        return -1;
    }
    std::string request = {5, 1, 0};
    if (by_name) {
        request += char(3);
        // The length is a single byte, so a name can have at most 255 characters.
        request += char(host.size());
        request += host;
    } else {
        in_addr addr{};
        ::inet_pton(AF_INET, host.c_str(), &addr);
        request += char(1);
        request.append(reinterpret_cast<const char*>(&addr), 4);
    }
    // High byte first: port 8080 is 0x1F90 and goes out as 1F, 90.
    request += char(port >> 8);
    request += char(port & 0xff);
    std::string expected = {5, 0, 0, 1};
    // The reply is four header bytes, four of IPv4 address and two of port. Only the header is
    // compared, but all ten must be consumed, or the rest would show up as tunnelled data.
    if (!send_all(fd, request.data(), request.size()) ||
        read_exactly(fd, 10, std::chrono::seconds(30)).substr(0, 4) != expected) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The port was free a moment ago and has no listener now, so a connection to it should be refused.
// It is not reserved, and another process may take it.
uint16_t closed_port() {
    uint16_t port = 0;
    int fd = listen_loopback(&port);
    ::close(fd);
    return port;
}

std::string random_bytes(size_t n, uint32_t seed) {
    std::string out(n, '\0');
    // The shifts below form a xorshift generator, which would stay at zero forever if started
    // there. Seed 0 therefore gives the same bytes as seed 1, and equal arguments always give
    // equal bytes.
    uint32_t x = seed ? seed : 1;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return out;
}

}  // namespace tirn::test
