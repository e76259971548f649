// The proxy for real: loopback servers behind it, raw SOCKS clients and curl
// in front of it. Limits are short so the slow paths finish quickly.
#include "socks_proxy.h"
#include "test_files.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <net/if.h>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_servers.h"
#include "service_log.h"

namespace tirn::service {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

std::string log_text() {
    std::ifstream in(log_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

ProxyOptions test_options() {
    ProxyOptions o;
    o.port = 0;
    o.connect_wait = 500ms;
    o.relay_wait = 100ms;
    return o;
}

// Runs a command and returns its exit code.
int run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using tirn::test::slurp;

bool wait_for_clients_to_end(const SocksProxy& proxy) {
    for (int i = 0; i < 500 && proxy.active_clients() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    return proxy.active_clients() == 0;
}

class SocksProxyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        proxy_.start(0, std::nullopt);
        ASSERT_TRUE(proxy_.running());
        ASSERT_NE(proxy_.port(), 0);
    }
    void TearDown() override {
        proxy_.stop();
        EXPECT_TRUE(wait_for_clients_to_end(proxy_));
    }
    SocksProxy proxy_{test_options()};
    LoopbackServer echo_{LoopbackServer::Mode::echo};
};

struct RawCase {
    std::string name;
    std::string send;
    std::string reply;  // every byte the proxy sends before it closes or relays
    bool served;        // the connection then relays to the echo server
};

std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list)
        out += char(b);
    return out;
}

std::string port_bytes(uint16_t port) {
    return bytes({port >> 8, port & 0xff});
}

std::string domain(const std::string& name, uint16_t port) {
    return bytes({5, 1, 0, 3, int(name.size())}) + name + port_bytes(port);
}

const std::string kHello = bytes({5, 1, 0});
const std::string kServed = bytes({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0});

std::vector<RawCase> raw_cases(uint16_t echo) {
    const std::string loopback = bytes({127, 0, 0, 1});
    // getaddrinfo reads dotted numbers with leading zeros (0177 is octal
    // 127), so this 253-character name is 127.0.0.1.
    std::string name253 = std::string(243, '0') + "0177.0.0.1";
    std::string name254 = "0" + name253;
    return {
        {"wrong_version", bytes({4, 1, 0, 1}) + port_bytes(echo) + loopback, "", false},
        {"bind", kHello + bytes({5, 2, 0, 1}) + loopback + port_bytes(echo), bytes({5, 0}), false},
        {"udp_associate", kHello + bytes({5, 3, 0, 1}) + loopback + port_bytes(echo), bytes({5, 0}),
         false},
        {"request_version_4", kHello + bytes({4, 1, 0, 1}) + loopback + port_bytes(echo),
         bytes({5, 0}), false},
        {"ipv6",
         kHello + bytes({5, 1, 0, 4}) + std::string(15, '\0') + bytes({1}) + port_bytes(echo),
         bytes({5, 0, 5, 8, 0, 1, 0, 0, 0, 0, 0, 0}), false},
        {"unknown_address_type", kHello + bytes({5, 1, 0, 2}) + loopback + port_bytes(echo),
         bytes({5, 0}), false},
        {"empty_name", kHello + bytes({5, 1, 0, 3, 0}) + port_bytes(echo), bytes({5, 0}), false},
        {"name_253", kHello + domain(name253, echo), kServed, true},
        {"name_254", kHello + domain(name254, echo), bytes({5, 0}), false},
        {"unresolvable_name", kHello + domain("no-such-host.invalid", echo),
         bytes({5, 0, 5, 4, 0, 1, 0, 0, 0, 0, 0, 0}), false},
        {"name_with_nul", kHello + domain(std::string("localhost\0x", 11), echo),
         bytes({5, 0, 5, 4, 0, 1, 0, 0, 0, 0, 0, 0}), false},
        {"refused", kHello + bytes({5, 1, 0, 1}) + loopback + port_bytes(test::closed_port()),
         bytes({5, 0, 5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), false},
        {"only_method_2", bytes({5, 1, 2, 5, 1, 0, 1}) + loopback + port_bytes(echo), kServed,
         true},
        {"no_methods", bytes({5, 0, 5, 1, 0, 1}) + loopback + port_bytes(echo), kServed, true},
        {"by_name", kHello + domain("localhost", echo), kServed, true},
    };
}

TEST_F(SocksProxyTest, RawByteCases) {
    for (const RawCase& c : raw_cases(echo_.port())) {
        SCOPED_TRACE(c.name);
        int fd = test::connect_loopback(proxy_.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(test::send_all(fd, c.send.data(), c.send.size()));
        if (c.served) {
            EXPECT_EQ(test::read_exactly(fd, c.reply.size(), 5s), c.reply);
            ASSERT_TRUE(test::send_all(fd, "ping", 4));
            EXPECT_EQ(test::read_exactly(fd, 4, 5s), "ping");
        } else {
            bool closed = false;
            EXPECT_EQ(test::read_until_close(fd, 5s, &closed), c.reply);
            EXPECT_TRUE(closed);
        }
        ::close(fd);
    }
}

TEST_F(SocksProxyTest, HandshakeArrivingOneByteAtATimeIsServed) {
    std::string request = kHello + bytes({5, 1, 0, 1, 127, 0, 0, 1}) + port_bytes(echo_.port());
    int fd = test::connect_loopback(proxy_.port());
    for (char c : request) {
        ASSERT_TRUE(test::send_all(fd, &c, 1));
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(test::read_exactly(fd, kServed.size(), 5s), kServed);
    ::close(fd);
}

TEST(SocksProxyConnectWait, DestinationThatNeverAnswersGetsReply5) {
    // A listener whose accept queue is full drops further SYNs: the connect
    // neither completes nor fails.
    uint16_t port = 0;
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    port = ntohs(addr.sin_port);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers.push_back(f);
    }
    std::this_thread::sleep_for(50ms);

    SocksProxy proxy(test_options());
    proxy.start(0, std::nullopt);
    int fd = test::connect_loopback(proxy.port());
    std::string request = kHello + bytes({5, 1, 0, 1, 127, 0, 0, 1}) + port_bytes(port);
    ASSERT_TRUE(test::send_all(fd, request.data(), request.size()));
    bool closed = false;
    EXPECT_EQ(test::read_until_close(fd, 10s, &closed),
              bytes({5, 0, 5, 5, 0, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(closed);
    ::close(fd);
    proxy.stop();
    for (int f : fillers)
        ::close(f);
    ::close(listener);
}

TEST_F(SocksProxyTest, CurlDownloadsByteExactByNameAndByAddress) {
    if (run("command -v curl >/dev/null") != 0) GTEST_SKIP() << "curl is not installed";
    const std::string body = test::random_bytes(24 << 20, 7);
    LoopbackServer http(LoopbackServer::Mode::http, body);
    char folder[] = "/tmp/tirn-curl-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string out = std::string(folder) + "/body";
    const std::string proxy = "127.0.0.1:" + std::to_string(proxy_.port());
    const std::string port = std::to_string(http.port());
    struct Case {
        const char* option;
        std::string url;
    };
    for (const Case& c : {Case{"--socks5-hostname", "http://localhost:" + port + "/file"},
                          Case{"--socks5", "http://127.0.0.1:" + port + "/file"}}) {
        SCOPED_TRACE(c.option);
        ::unlink(out.c_str());
        ASSERT_EQ(run("curl -sS --max-time 60 --noproxy '' " + std::string(c.option) + " " + proxy +
                      " -o " + out + " " + c.url),
                  0);
        std::string got = slurp(out);
        EXPECT_EQ(got.size(), body.size());
        EXPECT_TRUE(got == body) << "the download differs from what the server sent";
    }
    run(std::string("rm -rf ") + folder);
}

TEST_F(SocksProxyTest, BothDirectionsAtOnceByteExact) {
    // Client and server send at the same time: a relay that blocks in one
    // direction while the other fills up would stall here.
    const std::string data = test::random_bytes(16 << 20, 11);
    int fd = test::socks_connect(proxy_.port(), "127.0.0.1", echo_.port());
    ASSERT_GE(fd, 0);
    auto writer = std::async(std::launch::async, [&] {
        bool ok = test::send_all(fd, data.data(), data.size());
        ::shutdown(fd, SHUT_WR);
        return ok;
    });
    bool closed = false;
    std::string echoed = test::read_until_close(fd, 60s, &closed);
    EXPECT_TRUE(writer.get());
    EXPECT_TRUE(closed);
    EXPECT_EQ(echoed.size(), data.size());
    EXPECT_TRUE(echoed == data);
    ::close(fd);
}

TEST_F(SocksProxyTest, HalfCloseKeepsTheOtherDirectionFlowing) {
    // The client ends its upload with a half-close and then reads the reply:
    // the echo of everything it sent must still arrive.
    const std::string data = test::random_bytes(1 << 20, 3);
    int fd = test::socks_connect(proxy_.port(), "127.0.0.1", echo_.port());
    ASSERT_GE(fd, 0);
    auto writer = std::async(std::launch::async, [&] {
        test::send_all(fd, data.data(), data.size());
        ::shutdown(fd, SHUT_WR);
    });
    std::string echoed = test::read_until_close(fd, 30s);
    writer.get();
    EXPECT_TRUE(echoed == data) << echoed.size();
    ::close(fd);
}

TEST(SocksProxyClients, ManyClientsAtOnceThroughFewSlots) {
    ProxyOptions options = test_options();
    options.max_clients = 8;
    SocksProxy proxy(options);
    proxy.start(0, std::nullopt);
    LoopbackServer echo(LoopbackServer::Mode::echo);
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 64; ++i) {
        clients.emplace_back([&, i] {
            std::string data = test::random_bytes(64 << 10, uint32_t(i + 1));
            int fd = test::socks_connect(proxy.port(), "127.0.0.1", echo.port());
            if (fd < 0) return;
            std::thread writer([&] {
                test::send_all(fd, data.data(), data.size());
                ::shutdown(fd, SHUT_WR);
            });
            std::string back = test::read_until_close(fd, 60s);
            writer.join();
            ::close(fd);
            if (back == data) ++good;
        });
    }
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(good, 64);
    proxy.stop();
    EXPECT_TRUE(wait_for_clients_to_end(proxy));
}

TEST(SocksProxyClients, ClientBeyondTheLimitWaitsUntilASlotFrees) {
    ProxyOptions options = test_options();
    options.max_clients = 2;
    SocksProxy proxy(options);
    proxy.start(0, std::nullopt);
    LoopbackServer echo(LoopbackServer::Mode::echo);
    int first = test::socks_connect(proxy.port(), "127.0.0.1", echo.port());
    int second = test::socks_connect(proxy.port(), "127.0.0.1", echo.port());
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    int third = test::connect_loopback(proxy.port());
    ASSERT_GE(third, 0) << "the connection itself waits in the listen queue";
    ASSERT_TRUE(test::send_all(third, kHello.data(), kHello.size()));
    EXPECT_EQ(test::read_exactly(third, 2, 300ms), "") << "not served while both slots are busy";
    ::close(first);
    EXPECT_EQ(test::read_exactly(third, 2, 5s), bytes({5, 0}));
    EXPECT_NE(log_text().find("SOCKS5 proxy client limit (2) reached; new clients wait"),
              std::string::npos);
    ::close(second);
    ::close(third);
    proxy.stop();
    EXPECT_TRUE(wait_for_clients_to_end(proxy));
}

TEST(SocksProxyLifecycle, StartUpdateStopAndTheirLogLines) {
    size_t mark = log_text().size();
    SocksProxy proxy(test_options());
    LoopbackServer http(LoopbackServer::Mode::http, "hello");
    proxy.start(0, "127.0.0.2");
    ASSERT_TRUE(proxy.running());
    uint16_t port = proxy.port();

    // The source address of outbound connections is the stored one.
    auto fetch = [&] {
        int fd = test::socks_connect(port, "127.0.0.1", http.port());
        if (fd < 0) return std::string("connect failed");
        test::send_all(fd, "GET / HTTP/1.0\r\n\r\n", 18);
        std::string reply = test::read_until_close(fd, 5s);
        ::close(fd);
        return reply;
    };
    EXPECT_NE(fetch().find("\r\n\r\nhello"), std::string::npos);
    proxy.start(1, std::nullopt);  // only the index changes
    EXPECT_EQ(proxy.port(), port);
    EXPECT_NE(fetch().find("hello"), std::string::npos);
    proxy.start(0, "127.0.0.3");
    EXPECT_NE(fetch().find("hello"), std::string::npos);
    EXPECT_EQ(http.peers(), (std::vector<std::string>{"127.0.0.2", "127.0.0.2", "127.0.0.3"}));

    // An idle relaying client is closed within the relay wait of the stop.
    int idle = test::socks_connect(port, "127.0.0.1", http.port());
    ASSERT_GE(idle, 0);
    proxy.stop();
    EXPECT_FALSE(proxy.running());
    bool closed = false;
    test::read_until_close(idle, 5s, &closed);
    EXPECT_TRUE(closed);
    ::close(idle);
    EXPECT_LT(test::connect_loopback(port), 0) << "nothing listens after the stop";
    proxy.stop();  // not running: nothing happens, nothing is logged

    std::string log = log_text().substr(mark);
    const char* lines[] = {
        "] SOCKS5 proxy started (phys IF=0 IP=127.0.0.2)\n",
        "] SOCKS5 proxy listening on 127.0.0.1:",
        "  (phys IF 0)\n",
        "] Proxy already running — updated phys IF=1 IP=127.0.0.2\n",
        "] Proxy already running — updated phys IF=0 IP=127.0.0.3\n",
    };
    for (const char* line : lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // One line from the accept thread as it leaves, one from the stop.
    size_t first = log.find("] SOCKS5 proxy stopped\n");
    ASSERT_NE(first, std::string::npos);
    size_t second = log.find("] SOCKS5 proxy stopped\n", first + 1);
    EXPECT_NE(second, std::string::npos);
    EXPECT_EQ(log.find("] SOCKS5 proxy stopped\n", second + 1), std::string::npos);
    EXPECT_TRUE(wait_for_clients_to_end(proxy));
}

TEST(SocksProxyLifecycle, PortInUseLeavesTheProxyStopped) {
    SocksProxy first(test_options());
    first.start(0, std::nullopt);
    ProxyOptions same = test_options();
    same.port = first.port();
    SocksProxy second(same);
    second.start(0, std::nullopt);
    EXPECT_FALSE(second.running());
    EXPECT_NE(log_text().find("] Proxy bind failed: 98\n"), std::string::npos);
}

// In a network namespace of its own (root only): an outbound connection
// pinned to a tun interface nobody serves can't reach 127.0.0.1; pinned to lo it can.
TEST(SocksProxyPinning, OutboundConnectionsLeaveThroughTheStoredInterface) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0) _exit(10);
        if (run("ip link set lo up && ip tuntap add tirnpin0 mode tun && "
                "ip link set tirnpin0 up") != 0)
            _exit(11);
        // Everything is ended before _exit, so no thread outlives the check.
        auto check = [] {
            unsigned lo = ::if_nametoindex("lo");
            unsigned tun = ::if_nametoindex("tirnpin0");
            LoopbackServer echo(LoopbackServer::Mode::echo);
            SocksProxy proxy(test_options());
            proxy.start(tun, std::nullopt);
            int unreached = test::socks_connect(proxy.port(), "127.0.0.1", echo.port());
            if (unreached >= 0) return 12;
            proxy.start(lo, std::nullopt);
            int fd = test::socks_connect(proxy.port(), "127.0.0.1", echo.port());
            if (fd < 0) return 13;
            bool echoed = test::send_all(fd, "pin", 3) && test::read_exactly(fd, 3, 5s) == "pin";
            ::close(fd);
            proxy.stop();
            if (!wait_for_clients_to_end(proxy)) return 15;
            return echoed ? 0 : 14;
        };
        _exit(check());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 unshare, 11 ip, 12 tun reached lo, 13/14 lo failed";
}

}  // namespace
}  // namespace tirn::service
