#include "socks_proxy.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <span>
#include <system_error>

#include "arg_rules.h"
#include "service_log.h"
#include "socks_request.h"

namespace tirn::service {

using namespace platform;
using Clock = std::chrono::steady_clock;

// What one run of the proxy shares with its accept thread and its clients.
// Clients keep it alive, so a client that outlives a stop (or the next
// start) still reads valid settings.
struct ProxyShared {
    explicit ProxyShared(const ProxyOptions& o) : options(o) {}
    const ProxyOptions options;
    std::atomic<bool> running{true};

    std::mutex slots_mutex;
    std::condition_variable slot_freed;
    size_t clients = 0;
    bool limit_logged = false;

    // The physical interface, changed by a second start while clients read it.
    std::mutex settings_mutex;
    uint32_t interface_index = 0;
    std::string address;

    std::pair<uint32_t, std::string> settings() {
        std::lock_guard lock(settings_mutex);
        return {interface_index, address};
    }
};

namespace {

// Waits until the socket is ready, a relay wait at a time, giving up when the
// proxy stops or the deadline passes.
bool wait_ready(ProxyShared& shared, Socket socket, bool for_write,
                Clock::time_point deadline = Clock::time_point::max()) {
    for (;;) {
        if (!shared.running) return false;
        auto now = Clock::now();
        if (now >= deadline) return false;
        auto slice = std::min<Clock::duration>(shared.options.relay_wait, deadline - now);
        PollEntry entry{socket, !for_write, for_write, false, false};
        int n = poll_sockets(&entry, 1, std::chrono::ceil<std::chrono::milliseconds>(slice));
        if (n < 0) return false;
        if (n > 0) return true;
    }
}

bool read_exact(ProxyShared& shared, Socket socket, uint8_t* buffer, size_t size) {
    while (size > 0) {
        long n = receive_some(socket, buffer, size);
        if (n == 0 || n == kIoError) return false;
        if (n == kWouldBlock) {
            if (!wait_ready(shared, socket, false)) return false;
            continue;
        }
        buffer += n;
        size -= size_t(n);
    }
    return true;
}

bool write_all(ProxyShared& shared, Socket socket, std::span<const uint8_t> data) {
    while (!data.empty()) {
        long n = send_some(socket, data.data(), data.size());
        if (n == kIoError) return false;
        if (n == kWouldBlock || n == 0) {
            if (!wait_ready(shared, socket, true)) return false;
            continue;
        }
        data = data.subspan(size_t(n));
    }
    return true;
}

bool send_reply(ProxyShared& shared, Socket client, socks::ReplyCode code) {
    auto bytes = socks::reply(code);
    return write_all(shared, client, bytes);
}

// Reads one handshake message exactly: the parser says how long it is.
template <typename Parser, size_t N>
auto read_message(ProxyShared& shared, Socket client, std::array<uint8_t, N>& buffer,
                  Parser parse) {
    size_t have = 0;
    for (;;) {
        auto parsed = parse(std::span<const uint8_t>(buffer.data(), have));
        if (parsed.status != socks::Parse::need_more) return parsed;
        if (parsed.needed > N ||
            !read_exact(shared, client, buffer.data() + have, parsed.needed - have)) {
            parsed.status = socks::Parse::close;
            return parsed;
        }
        have = parsed.needed;
    }
}

// One direction of the relay: what was read from `from` and not yet written
// to `to`.
struct Direction {
    Socket from;
    Socket to;
    std::array<uint8_t, kRelayBuffer> buffer;
    size_t begin = 0;
    size_t end = 0;
    bool from_ended = false;
    bool to_shut = false;

    bool pending() const { return begin < end; }
    bool wants_read() const { return !from_ended && !pending(); }
    bool done() const { return to_shut; }

    // Moves data until both sockets would block. False on an error.
    bool pump() {
        for (int round = 0; round < 64; ++round) {
            if (!pending() && !from_ended) {
                long n = receive_some(from, buffer.data(), buffer.size());
                if (n == kIoError) return false;
                if (n == kWouldBlock) break;
                if (n == 0) {
                    from_ended = true;
                } else {
                    begin = 0;
                    end = size_t(n);
                }
            }
            if (pending()) {
                long n = send_some(to, buffer.data() + begin, end - begin);
                if (n == kIoError) return false;
                if (n == kWouldBlock || n == 0) break;
                begin += size_t(n);
            }
            if (from_ended && !pending()) break;
        }
        // The end of one side's data is passed on as a half-close, so the
        // other direction keeps flowing until it ends too.
        if (from_ended && !pending() && !to_shut) {
            shutdown_send(to);
            to_shut = true;
        }
        return true;
    }
};

void relay(ProxyShared& shared, Socket client, Socket outbound) {
    auto up = std::make_unique<Direction>(Direction{client, outbound, {}});
    auto down = std::make_unique<Direction>(Direction{outbound, client, {}});
    while (shared.running) {
        if (!up->pump() || !down->pump()) return;
        if (up->done() && down->done()) return;
        // Only sockets something is waited for: a hung-up socket with nothing
        // asked of it would otherwise report ready over and over.
        PollEntry polls[2];
        size_t count = 0;
        if (up->wants_read() || down->pending())
            polls[count++] = {client, up->wants_read(), down->pending(), false, false};
        if (down->wants_read() || up->pending())
            polls[count++] = {outbound, down->wants_read(), up->pending(), false, false};
        if (count == 0 || poll_sockets(polls, count, shared.options.relay_wait) < 0) return;
    }
}

bool connect_outbound(ProxyShared& shared, Socket outbound, const Ipv4Endpoint& destination) {
    if (!set_nonblocking(outbound)) return false;
    switch (start_connect(outbound, destination)) {
        case ConnectStart::connected:
            return true;
        case ConnectStart::failed:
            return false;
        case ConnectStart::in_progress:
            break;
    }
    auto deadline = Clock::now() + shared.options.connect_wait;
    for (;;) {
        auto now = Clock::now();
        if (now >= deadline || !shared.running) return false;
        auto slice = std::min<Clock::duration>(shared.options.relay_wait, deadline - now);
        switch (wait_connected(outbound, std::chrono::ceil<std::chrono::milliseconds>(slice))) {
            case ConnectWait::connected:
                return true;
            case ConnectWait::failed:
                return false;
            case ConnectWait::timed_out:
                break;
        }
    }
}

void serve_client(ProxyShared& shared, Socket client) {
    if (!set_nonblocking(client)) return;

    std::array<uint8_t, socks::kMaxGreeting> greeting_bytes;
    auto greeting = read_message(shared, client, greeting_bytes, socks::parse_greeting);
    if (greeting.status != socks::Parse::done) return;
    if (!write_all(shared, client, socks::kGreetingReply)) return;

    std::array<uint8_t, socks::kMaxRequest> request_bytes;
    socks::Request request = read_message(shared, client, request_bytes, socks::parse_request);
    if (request.status == socks::Parse::unsupported) {
        send_reply(shared, client, socks::ReplyCode::address_type_not_supported);
        return;
    }
    if (request.status != socks::Parse::done) return;

    std::optional<Ipv4Endpoint> destination = resolve_ipv4(request.host, request.port);
    if (!destination) {
        send_reply(shared, client, socks::ReplyCode::host_unreachable);
        return;
    }

    Socket outbound = tcp_socket();
    if (outbound == kNoSocket) return;
    auto [interface_index, address] = shared.settings();
    if (!address.empty()) {
        if (auto source = parse_ipv4(address, 0)) bind_ipv4(outbound, *source);  // best effort
    }
    if (interface_index != 0) pin_to_interface(outbound, interface_index);

    // A refused or failed connect counts like one that never completes.
    if (!connect_outbound(shared, outbound, *destination)) {
        close_socket(outbound);
        send_reply(shared, client, socks::ReplyCode::connection_refused);
        return;
    }
    if (send_reply(shared, client, socks::ReplyCode::succeeded)) relay(shared, client, outbound);
    close_socket(outbound);
}

void release_slot(ProxyShared& shared) {
    std::lock_guard lock(shared.slots_mutex);
    --shared.clients;
    shared.slot_freed.notify_all();
}

void accept_loop(std::shared_ptr<ProxyShared> shared, Socket listener, uint16_t port,
                 std::shared_ptr<std::atomic<size_t>> alive) {
    log("SOCKS5 proxy listening on 127.0.0.1:%d  (phys IF %lu)", int(port),
        static_cast<unsigned long>(shared->settings().first));
    const size_t limit = shared->options.max_clients;
    while (shared->running) {
        {
            std::unique_lock lock(shared->slots_mutex);
            if (shared->clients >= limit && !shared->limit_logged) {
                shared->limit_logged = true;
                log("SOCKS5 proxy client limit (%lu) reached; new clients wait",
                    static_cast<unsigned long>(limit));
            }
            shared->slot_freed.wait(lock,
                                    [&] { return shared->clients < limit || !shared->running; });
            if (!shared->running) break;
        }
        Socket client = accept_client(listener);
        if (client == kNoSocket) {
            if (!shared->running) break;
            // Transient (a client gone before it was taken, no descriptors
            // left): the proxy keeps listening.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        {
            std::lock_guard lock(shared->slots_mutex);
            ++shared->clients;
        }
        ++*alive;
        try {
            std::thread([shared, client, alive] {
                serve_client(*shared, client);
                close_socket(client);
                release_slot(*shared);
                --*alive;
            }).detach();
        } catch (const std::system_error&) {
            close_socket(client);
            release_slot(*shared);
            --*alive;
        }
    }
    log("SOCKS5 proxy stopped");
}

}  // namespace

SocksProxy::SocksProxy(ProxyOptions options)
    : options_(options), clients_alive_(std::make_shared<std::atomic<size_t>>(0)) {}

SocksProxy::~SocksProxy() {
    stop();
}

bool SocksProxy::running() const {
    return shared_ && shared_->running;
}

size_t SocksProxy::active_clients() const {
    return *clients_alive_;
}

void SocksProxy::start(uint32_t interface_index, std::optional<std::string_view> address) {
    if (running()) {
        std::string current;
        {
            std::lock_guard lock(shared_->settings_mutex);
            shared_->interface_index = interface_index;
            if (address) shared_->address = std::string(address->substr(0, kMaxProxyAddress));
            current = shared_->address;
        }
        log("Proxy already running — updated phys IF=%lu IP=%s",
            static_cast<unsigned long>(interface_index), current.c_str());
        return;
    }

    init_sockets();
    auto shared = std::make_shared<ProxyShared>(options_);
    shared->interface_index = interface_index;
    if (address) shared->address = std::string(address->substr(0, kMaxProxyAddress));

    Socket listener = tcp_socket();
    if (listener == kNoSocket) {
        log("Proxy socket create failed: %d", last_socket_error());
        return;
    }
    set_listener_reuse(listener);
    if (!bind_ipv4(listener, {{127, 0, 0, 1}, options_.port})) {
        log("Proxy bind failed: %d", last_socket_error());
        close_socket(listener);
        return;
    }
    if (!listen_max(listener)) {
        log("Proxy listen failed: %d", last_socket_error());
        close_socket(listener);
        return;
    }

    listener_ = listener;
    port_ = local_port(listener);
    shared_ = shared;
    std::packaged_task<void()> task([shared, listener, port = port_, alive = clients_alive_] {
        accept_loop(shared, listener, port, alive);
    });
    accept_done_ = task.get_future();
    accept_thread_ = std::thread(std::move(task));
    log("SOCKS5 proxy started (phys IF=%lu IP=%s)", static_cast<unsigned long>(interface_index),
        shared->address.c_str());
}

void SocksProxy::stop() {
    if (!running()) return;
    {
        std::lock_guard lock(shared_->slots_mutex);
        shared_->running = false;
        shared_->slot_freed.notify_all();
    }
    wake_accept(listener_);
    if (accept_done_.wait_for(options_.stop_wait) == std::future_status::ready)
        accept_thread_.join();
    else
        accept_thread_.detach();
    close_socket(listener_);
    listener_ = kNoSocket;
    port_ = 0;
    log("SOCKS5 proxy stopped");
}

SocksProxy& socks_proxy() {
    // Never destroyed: the stop sequence stops it, and nothing may run at
    // process exit after the log's folder name is gone.
    static SocksProxy* proxy = new SocksProxy();
    return *proxy;
}

std::string handle_proxy_start(const Args& args) {
    SocksProxy& proxy = socks_proxy();
    proxy.start(static_cast<uint32_t>(read_number(args.get_or(1, ""))), args.get(2));
    char reply[40];
    std::snprintf(reply, sizeof reply, "OK|127.0.0.1|%d", int(ProxyOptions{}.port));
    return reply;
}

std::string handle_proxy_stop(const Args&) {
    socks_proxy().stop();
    return reply::kOk;
}

}  // namespace tirn::service
