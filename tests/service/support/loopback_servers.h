// Loopback TCP peers for the proxy tests and benchmarks: servers on
// 127.0.0.1 (any free port) and a small blocking SOCKS5 client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tirn::test {

class LoopbackServer {
  public:
    enum class Mode {
        echo,    // sends back what it reads; closes after the client's end of data
        http,    // reads one request head, answers 200 with the body, closes
        stream,  // sends `stream_bytes` bytes at once, then closes
    };
    LoopbackServer(Mode mode, std::string body = {}, uint64_t stream_bytes = 0);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const { return port_; }
    // The source address of every connection so far.
    std::vector<std::string> peers() const;

  private:
    void accept_loop();
    void serve(int fd);

    Mode mode_;
    std::string body_;
    uint64_t stream_bytes_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::string> peers_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

int connect_loopback(uint16_t port);
bool send_all(int fd, const void* data, size_t size);
// Reads until the peer closes or the limit passes; `closed` tells which.
std::string read_until_close(int fd, std::chrono::milliseconds limit, bool* closed = nullptr);
// Reads exactly n bytes (fewer when the peer closes or the limit passes).
std::string read_exactly(int fd, size_t n, std::chrono::milliseconds limit);

// Greeting (no authentication) and CONNECT to host:port, by domain name or
// dotted IPv4. Returns the connected socket after a success reply, else -1.
int socks_connect(uint16_t proxy_port, const std::string& host, uint16_t port,
                  bool by_name = false);

// A port on 127.0.0.1 that nothing listens on.
uint16_t closed_port();

// Deterministic pseudo-random bytes.
std::string random_bytes(size_t n, uint32_t seed = 1);

}  // namespace tirn::test
