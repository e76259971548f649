// The SOCKS5 bypass proxy on 127.0.0.1:1080: CONNECT without authentication
// for IPv4 addresses and domain names. Every outbound connection is pinned
// to the physical interface (and bound to its address when one is given), so
// it leaves past the tunnel. One accept thread, which also reads every
// client's greeting and request without blocking; one thread per client from
// its request on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "command_table.h"
#include "platform/proxy_socket.h"

namespace tirn::service {

struct ProxyOptions {
    uint16_t port = 1080;  // 0: any free port (tests)
    std::chrono::milliseconds connect_wait{10000};
    std::chrono::milliseconds relay_wait{2000};  // how often an idle client looks at the stop
    std::chrono::milliseconds stop_wait{5000};   // for the accept thread
    // Greeting and request together; a client that has not sent both by then
    // is closed without a reply.
    std::chrono::milliseconds handshake_wait{10000};
    // After accepting failed (no descriptors left): the accept thread waits
    // this long, or for the stop, before it tries again.
    std::chrono::milliseconds accept_backoff{100};
    // Clients served at once, a thread each from their request on; lowered at
    // start so their two sockets each fit the descriptor limit beside the
    // reserve. Further complete handshakes wait for a thread.
    size_t max_clients = 512;
    // Clients in their handshake or waiting for a thread, a socket each and
    // no thread (lowered like max_clients). When all places are taken, a new
    // client takes the place of the oldest unfinished handshake; with none
    // unfinished it waits in the listen queue.
    size_t max_handshakes = 1024;
    // Descriptors the proxy leaves to the rest of the service (the pipe
    // server, the log, the tools it runs): at most half the limit. A client
    // whose outbound socket would take one of them gets reply 1; a new client
    // that would take one of the last half of them is closed at once.
    size_t descriptor_reserve = 64;
};

inline constexpr size_t kRelayBuffer = 8192;
inline constexpr size_t kMaxProxyAddress = 63;

struct ProxyShared;

class SocksProxy {
  public:
    explicit SocksProxy(ProxyOptions options = {});
    ~SocksProxy();
    SocksProxy(const SocksProxy&) = delete;
    SocksProxy& operator=(const SocksProxy&) = delete;

    // Starts listening; when already running only the settings change (the
    // address only when one is given). New connections use the new values.
    void start(uint32_t interface_index, std::optional<std::string_view> address);
    void stop();

    bool running() const;
    uint16_t port() const { return port_; }  // the bound port while running
    // Client threads still alive, of this and earlier runs.
    size_t active_clients() const;

  private:
    ProxyOptions options_;
    std::shared_ptr<ProxyShared> shared_;
    platform::Socket listener_ = platform::kNoSocket;
    std::thread accept_thread_;
    std::future<void> accept_done_;
    std::shared_ptr<std::atomic<size_t>> clients_alive_;
    uint16_t port_ = 0;
};

// The service's one proxy (pipe handlers and the stop sequence).
SocksProxy& socks_proxy();

// Command-table handlers.
std::string handle_proxy_start(const Args& args);
std::string handle_proxy_stop(const Args& args);

}  // namespace tirn::service
