#include "socks_proxy.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include "arg_rules.h"
#include "platform/descriptor_limit.h"
#include "service_log.h"
#include "socks_request.h"

namespace tirn::service {

using namespace platform;
using Clock = std::chrono::steady_clock;

// How the proxy fits the descriptor limit. `descriptor_reserve` (at most half
// the limit) is left to the rest of the service. Each cap alone fits what
// remains (a relaying client holds two sockets, a handshake one, counted as
// two); both full at once may not, and the numbering checks then keep the
// proxy out of the reserve: an outbound socket numbered `outbound` or above is
// given up (reply 1), an accepted one numbered `accepted` or above closed.
struct DescriptorBudget {
    size_t reserve;
    size_t outbound;  // an outbound socket must be numbered below this
    size_t accepted;  // and an accepted one below this
    size_t max_relays;
    size_t max_handshakes;

    DescriptorBudget(size_t limit, const ProxyOptions& options) {
        reserve = std::min(options.descriptor_reserve, limit / 2);
        outbound = limit - reserve;
        accepted = limit - reserve / 2;
        max_relays = std::clamp<size_t>(outbound / 2, 1, std::max<size_t>(options.max_clients, 1));
        max_handshakes =
            std::clamp<size_t>(outbound / 2, 1, std::max<size_t>(options.max_handshakes, 1));
    }
};

// At most one line per interval for events a client can cause at will.
class LogThrottle {
  public:
    bool allow() {
        Clock::rep now = Clock::now().time_since_epoch().count();
        Clock::rep next = next_.load();
        return now >= next && next_.compare_exchange_strong(next, now + kInterval.count());
    }

  private:
    static constexpr Clock::duration kInterval = std::chrono::seconds(10);
    std::atomic<Clock::rep> next_{0};
};

// A client whose handshake is complete.
struct ReadyClient {
    Socket socket;
    socks::Request request;
};

// What one run of the proxy shares with its accept thread and its clients.
// Clients keep it alive, so a client that outlives a stop (or the next
// start) still reads valid settings.
struct ProxyShared {
    ProxyShared(const ProxyOptions& o, size_t descriptor_limit)
        : options(o), budget(descriptor_limit, o) {}
    const ProxyOptions options;
    const DescriptorBudget budget;
    std::atomic<bool> running{true};

    // Client threads, and the complete handshakes waiting for one: a thread
    // that ends its client takes the next of them.
    std::mutex slots_mutex;
    std::condition_variable slot_freed;
    size_t relays = 0;
    std::deque<ReadyClient> ready;

    LogThrottle relay_limit_log;
    LogThrottle handshake_limit_log;
    LogThrottle accept_log;
    LogThrottle socket_log;

    // The physical interface, changed by a second start while clients read it.
    std::mutex settings_mutex;
    uint32_t interface_index = 0;
    std::string address;

    std::pair<uint32_t, std::string> settings() {
        std::lock_guard lock(settings_mutex);
        return {interface_index, address};
    }
    size_t ready_count() {
        std::lock_guard lock(slots_mutex);
        return ready.size();
    }
};

namespace {

// Waits until the socket is ready, a relay wait at a time, giving up when the
// proxy stops.
bool wait_ready(ProxyShared& shared, Socket socket, bool for_write) {
    while (shared.running) {
        PollEntry entry{socket, !for_write, for_write, false, false};
        int n = poll_sockets(&entry, 1, shared.options.relay_wait);
        if (n < 0) return false;
        if (n > 0) return true;
    }
    return false;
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

// For the accept thread, which never waits on one client: the few bytes of a
// handshake answer fit into a new connection's empty send buffer at once.
bool send_now(Socket client, std::span<const uint8_t> data) {
    return send_some(client, data.data(), data.size()) == long(data.size());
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

// The outbound socket, or kNoSocket (logged) when none can be had without
// taking one of the descriptors kept for the rest of the service.
Socket open_outbound(ProxyShared& shared) {
    Socket outbound = tcp_socket();
    if (outbound == kNoSocket) {
        int error = last_socket_error();
        if (shared.socket_log.allow())
            log("SOCKS5 proxy could not open a socket (error %d); client answered with failure",
                error);
        return kNoSocket;
    }
    if (!below_descriptor_budget(outbound, shared.budget.outbound)) {
        close_socket(outbound);
        if (shared.socket_log.allow())
            log("SOCKS5 proxy keeps its last %lu descriptors in reserve; client answered with "
                "failure",
                static_cast<unsigned long>(shared.budget.reserve));
        return kNoSocket;
    }
    return outbound;
}

// A client whose handshake is complete: resolve, connect, relay.
void serve_client(ProxyShared& shared, Socket client, const socks::Request& request) {
    std::optional<Ipv4Endpoint> destination = resolve_ipv4(request.host, request.port);
    if (!destination) {
        send_reply(shared, client, socks::ReplyCode::host_unreachable);
        return;
    }

    Socket outbound = open_outbound(shared);
    if (outbound == kNoSocket) {
        send_reply(shared, client, socks::ReplyCode::general_failure);
        return;
    }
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

// A client thread: serves its client, then the complete handshakes that
// waited for a thread, until none is left.
void client_thread(std::shared_ptr<ProxyShared> shared, ReadyClient client,
                   std::shared_ptr<std::atomic<size_t>> alive) {
    for (;;) {
        serve_client(*shared, client.socket, client.request);
        close_socket(client.socket);
        std::lock_guard lock(shared->slots_mutex);
        shared->slot_freed.notify_all();
        if (shared->ready.empty() || !shared->running) {
            --shared->relays;
            break;
        }
        client = std::move(shared->ready.front());
        shared->ready.pop_front();
    }
    --*alive;
}

// A client whose greeting and request are still arriving. The accept thread
// reads them for all such clients at once, so a client that never sends
// costs a socket until its deadline, and no thread.
struct Handshake {
    Socket socket;
    Clock::time_point deadline;
    bool greeted = false;
    size_t have = 0;
    std::array<uint8_t, std::max(socks::kMaxGreeting, socks::kMaxRequest)> bytes{};
};

enum class Step { waiting, complete, closed };

// Reads what has arrived, exactly as much as each message takes (data sent
// after the request stays in the socket for the relay), and answers the
// greeting. `complete`: `request` holds the CONNECT.
Step advance(Handshake& h, socks::Request& request) {
    for (;;) {
        std::span<const uint8_t> got(h.bytes.data(), h.have);
        size_t needed = 0;
        if (!h.greeted) {
            socks::Greeting greeting = socks::parse_greeting(got);
            if (greeting.status == socks::Parse::done) {
                if (!send_now(h.socket, socks::kGreetingReply)) return Step::closed;
                h.greeted = true;
                h.have = 0;
                continue;
            }
            if (greeting.status != socks::Parse::need_more) return Step::closed;
            needed = greeting.needed;
        } else {
            request = socks::parse_request(got);
            switch (request.status) {
                case socks::Parse::done:
                    return Step::complete;
                case socks::Parse::unsupported:
                    send_now(h.socket, socks::reply(socks::ReplyCode::address_type_not_supported));
                    return Step::closed;
                case socks::Parse::close:
                    return Step::closed;
                case socks::Parse::need_more:
                    needed = request.needed;
                    break;
            }
        }
        if (needed > h.bytes.size()) return Step::closed;
        long n = receive_some(h.socket, h.bytes.data() + h.have, needed - h.have);
        if (n == kWouldBlock) return Step::waiting;
        if (n == 0 || n == kIoError) return Step::closed;
        h.have += size_t(n);
    }
}

// The accept thread: takes new clients, reads their handshakes and hands each
// complete one to a client thread.
class Acceptor {
  public:
    Acceptor(std::shared_ptr<ProxyShared> shared, Socket listener,
             std::shared_ptr<std::atomic<size_t>> alive)
        : shared_(std::move(shared)), listener_(listener), alive_(std::move(alive)) {}

    void run() {
        while (shared_->running) {
            auto now = Clock::now();
            // Deadlines run in accept order.
            while (!handshakes_.empty() && handshakes_.front().deadline <= now)
                drop_oldest();

            bool backing_off = now < accept_after_;
            // When all places are taken, a new client is still taken if a
            // handshake can make room for it.
            bool watch_listener = !backing_off && (!full() || !handshakes_.empty());
            if (!watch_listener && handshakes_.empty()) {
                wait_for_room(backing_off);
                continue;
            }

            polls_.clear();
            if (watch_listener) polls_.push_back({listener_, true, false, false, false});
            for (const Handshake& h : handshakes_)
                polls_.push_back({h.socket, true, false, false, false});
            auto wake = now + shared_->options.relay_wait;
            if (!handshakes_.empty()) wake = std::min(wake, handshakes_.front().deadline);
            if (backing_off) wake = std::min(wake, accept_after_);
            int ready = poll_sockets(polls_.data(), polls_.size(),
                                     std::chrono::ceil<std::chrono::milliseconds>(wake - now));
            if (ready < 0) {
                back_off();
                wait_for_room(true);
                continue;
            }
            if (ready == 0) continue;
            // Handshakes first: a client whose bytes are in is served rather
            // than closed to make room for a newcomer.
            size_t first = watch_listener ? 1 : 0;
            for (size_t i = 0; i < handshakes_.size(); ++i)
                if (polls_[first + i].readable) step(handshakes_[i]);
            std::erase_if(handshakes_, [](const Handshake& h) { return h.socket == kNoSocket; });
            if (watch_listener && polls_[0].readable) take_client();
        }
        while (!handshakes_.empty())
            drop_oldest();
        std::lock_guard lock(shared_->slots_mutex);
        for (ReadyClient& client : shared_->ready)
            close_socket(client.socket);
        shared_->ready.clear();
    }

  private:
    // Handshakes under way and complete ones waiting for a client thread.
    bool full() {
        return handshakes_.size() + shared_->ready_count() >= shared_->budget.max_handshakes;
    }

    // Nothing to read: waits for a client thread to take a waiting client,
    // for the end of a backoff or for the stop.
    void wait_for_room(bool backing_off) {
        std::unique_lock lock(shared_->slots_mutex);
        if (backing_off) {
            shared_->slot_freed.wait_until(lock, accept_after_, [&] { return !shared_->running; });
            return;
        }
        shared_->slot_freed.wait(lock, [&] {
            return shared_->ready.size() < shared_->budget.max_handshakes || !shared_->running;
        });
    }

    void back_off() { accept_after_ = Clock::now() + shared_->options.accept_backoff; }

    void take_client() {
        bool make_room = full();
        if (make_room && handshakes_.empty()) return;  // it waits in the listen queue
        Socket client = kNoSocket;
        switch (accept_client(listener_, client)) {
            case SocketAccept::accepted:
                break;
            case SocketAccept::none_waiting:
                return;
            case SocketAccept::failed: {
                if (!shared_->running) return;
                int error = last_socket_error();
                if (shared_->accept_log.allow())
                    log("SOCKS5 proxy could not accept a client (error %d); trying again shortly",
                        error);
                back_off();
                return;
            }
        }
        if (!below_descriptor_budget(client, shared_->budget.accepted)) {
            close_socket(client);
            if (shared_->accept_log.allow())
                log("SOCKS5 proxy keeps its last %lu descriptors in reserve; new client closed",
                    static_cast<unsigned long>(shared_->budget.reserve));
            back_off();
            return;
        }
        if (make_room) {
            if (shared_->handshake_limit_log.allow())
                log("SOCKS5 proxy handshake limit (%lu) reached; the oldest unfinished handshake "
                    "makes room",
                    static_cast<unsigned long>(shared_->budget.max_handshakes));
            drop_oldest();
        }
        handshakes_.push_back({client, Clock::now() + shared_->options.handshake_wait});
        // Its bytes are often there already.
        step(handshakes_.back());
        if (handshakes_.back().socket == kNoSocket) handshakes_.pop_back();
    }

    // Advances one handshake; one that completes or ends is handed on or
    // closed, and its socket set to kNoSocket for the caller to remove it.
    void step(Handshake& h) {
        socks::Request request;
        switch (advance(h, request)) {
            case Step::waiting:
                return;
            case Step::complete:
                hand_off({h.socket, std::move(request)});
                break;
            case Step::closed:
                close_socket(h.socket);
                break;
        }
        h.socket = kNoSocket;
    }

    void drop_oldest() {
        close_socket(handshakes_.front().socket);
        handshakes_.pop_front();
    }

    // To a new client thread, or to the queue the client threads take from.
    void hand_off(ReadyClient client) {
        {
            std::lock_guard lock(shared_->slots_mutex);
            if (shared_->relays >= shared_->budget.max_relays) {
                if (shared_->relay_limit_log.allow())
                    log("SOCKS5 proxy client limit (%lu) reached; new clients wait",
                        static_cast<unsigned long>(shared_->budget.max_relays));
                shared_->ready.push_back(std::move(client));
                return;
            }
            ++shared_->relays;
        }
        ++*alive_;
        Socket socket = client.socket;
        try {
            std::thread(client_thread, shared_, std::move(client), alive_).detach();
        } catch (const std::system_error&) {
            close_socket(socket);
            std::lock_guard lock(shared_->slots_mutex);
            --shared_->relays;
            --*alive_;
        }
    }

    std::shared_ptr<ProxyShared> shared_;
    Socket listener_;
    std::shared_ptr<std::atomic<size_t>> alive_;
    std::deque<Handshake> handshakes_;  // in accept order
    std::vector<PollEntry> polls_;
    Clock::time_point accept_after_{};
};

void accept_loop(std::shared_ptr<ProxyShared> shared, Socket listener, uint16_t port,
                 std::shared_ptr<std::atomic<size_t>> alive) {
    log("SOCKS5 proxy listening on 127.0.0.1:%d  (phys IF %lu)", int(port),
        static_cast<unsigned long>(shared->settings().first));
    Acceptor(shared, listener, std::move(alive)).run();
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
    auto shared = std::make_shared<ProxyShared>(options_, descriptor_limit());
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
    // Non-blocking: the accept thread takes clients only when the listener
    // says one is there, and must not hang if it went away in between.
    if (!listen_max(listener) || !set_nonblocking(listener)) {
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
    if (shared->budget.max_relays < options_.max_clients)
        log("SOCKS5 proxy serves at most %lu clients at once (descriptor limit %lu)",
            static_cast<unsigned long>(shared->budget.max_relays),
            static_cast<unsigned long>(descriptor_limit()));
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
    return reply::proxy_started(int(ProxyOptions{}.port));
}

std::string handle_proxy_stop(const Args&) {
    socks_proxy().stop();
    return reply::kOk;
}

}  // namespace tirn::service
