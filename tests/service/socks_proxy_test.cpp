// The proxy for real: loopback servers behind it, raw SOCKS clients and curl
// in front of it. Limits are short so the slow paths finish quickly.
#include "socks_proxy.h"
#include "test_files.h"
#include "wait_until.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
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
#include "wait_until.h"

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
    return tirn::test::wait_until([&] { return proxy.active_clients() == 0; });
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

std::string connect_request(uint16_t port) {
    return bytes({5, 1, 0, 1, 127, 0, 0, 1}) + port_bytes(port);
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
    // The queue is full once one of them has completed its handshake.
    ASSERT_TRUE(tirn::test::wait_until([&] {
        for (int f : fillers) {
            pollfd p{f, POLLOUT, 0};
            if (::poll(&p, 1, 0) == 1 && p.revents == POLLOUT) return true;
        }
        return false;
    }));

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

    // Its handshake is read, then it waits for a thread.
    int third = test::connect_loopback(proxy.port());
    ASSERT_GE(third, 0);
    std::string request = kHello + connect_request(echo.port());
    ASSERT_TRUE(test::send_all(third, request.data(), request.size()));
    EXPECT_EQ(test::read_exactly(third, kServed.size(), 300ms), bytes({5, 0}))
        << "not served while both slots are busy";
    ::close(first);
    EXPECT_EQ(test::read_exactly(third, kServed.size() - 2, 5s), kServed.substr(2));
    EXPECT_NE(log_text().find("SOCKS5 proxy client limit (2) reached; new clients wait"),
              std::string::npos);
    ::close(second);
    ::close(third);
    proxy.stop();
    EXPECT_TRUE(wait_for_clients_to_end(proxy));
}

TEST(SocksProxyHandshake, SixHundredSilentClientsDoNotKeepAnOrdinaryOneWaiting) {
    // Eight places and 600 connections that never send: each newcomer takes
    // the place of the oldest unfinished handshake, so the silent ones cannot
    // hold the places, and the ordinary client is served within a deadline.
    ProxyOptions options = test_options();
    options.max_clients = 8;
    options.max_handshakes = 8;
    options.handshake_wait = 1s;
    SocksProxy proxy(options);
    proxy.start(0, std::nullopt);
    LoopbackServer echo(LoopbackServer::Mode::echo);
    std::vector<int> silent;
    for (int i = 0; i < 600; ++i) {
        int fd = test::connect_loopback(proxy.port());
        ASSERT_GE(fd, 0) << i;
        silent.push_back(fd);
    }
    int fd = test::connect_loopback(proxy.port());
    ASSERT_GE(fd, 0);
    std::string request = kHello + connect_request(echo.port());
    ASSERT_TRUE(test::send_all(fd, request.data(), request.size()));
    EXPECT_EQ(test::read_exactly(fd, kServed.size(), options.handshake_wait), kServed);
    ASSERT_TRUE(test::send_all(fd, "ping", 4));
    EXPECT_EQ(test::read_exactly(fd, 4, 5s), "ping");
    ::close(fd);

    // Every silent one is closed by the proxy, the last few at their deadline.
    for (int s : silent) {
        bool closed = false;
        EXPECT_EQ(test::read_until_close(s, 10s, &closed), "");
        EXPECT_TRUE(closed);
        ::close(s);
    }
    EXPECT_NE(log_text().find("SOCKS5 proxy handshake limit (8) reached; the oldest unfinished "
                              "handshake makes room"),
              std::string::npos);
    proxy.stop();
    EXPECT_TRUE(wait_for_clients_to_end(proxy));
}

TEST(SocksProxyHandshake, OneDeadlineForGreetingAndRequestTogether) {
    // A slow client is not served by sending a byte now and then: the
    // deadline covers the whole handshake, not each read.
    ProxyOptions options = test_options();
    options.handshake_wait = 400ms;
    SocksProxy proxy(options);
    proxy.start(0, std::nullopt);
    LoopbackServer echo(LoopbackServer::Mode::echo);
    struct Case {
        const char* name;
        std::string at_once;
        std::string byte_by_byte;  // one byte every 300 ms: the whole of it takes 3 s
        std::string reply;         // all the client gets before it is closed
    };
    const std::string request = connect_request(echo.port());
    const Case cases[] = {
        {"silent", "", "", ""},
        {"greeting_only", kHello, "", bytes({5, 0})},
        {"request_dribbled", kHello, request, bytes({5, 0})},
        {"greeting_dribbled", "", kHello + request, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The proxy's deadline runs from its accept, which may come before
        // connect returns here: measure from before the connect.
        auto begin = std::chrono::steady_clock::now();
        int fd = test::connect_loopback(proxy.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(test::send_all(fd, c.at_once.data(), c.at_once.size()));
        std::string got;
        bool closed = false;
        size_t sent = 0;
        auto bound = begin + 5s;
        while (!closed && std::chrono::steady_clock::now() < bound) {
            got += test::read_until_close(fd, 300ms, &closed);
            if (!closed && sent < c.byte_by_byte.size())
                test::send_all(fd, &c.byte_by_byte[sent++], 1);
        }
        EXPECT_TRUE(closed);
        EXPECT_EQ(got, c.reply);
        EXPECT_GE(std::chrono::steady_clock::now() - begin, options.handshake_wait);
        if (!c.byte_by_byte.empty()) {
            EXPECT_LT(sent, c.byte_by_byte.size()) << "closed only once it was all sent";
        }
        ::close(fd);
    }
    proxy.stop();
    EXPECT_TRUE(wait_for_clients_to_end(proxy));
}

// The proxy in a child process whose descriptor limit is 64 (the test
// runner's own limit stays as it is), its clients in this process. The child
// fills its descriptor table on request, so each case meets the proxy at a
// given number of free descriptors.
class ProxyWithDescriptorLimit {
  public:
    static constexpr int kLimit = 64;
    static constexpr uint8_t kFull = 255;

    ProxyWithDescriptorLimit() {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(to_child[1]);
            ::close(from_child[0]);
            _exit(child(to_child[0], from_child[1]));
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        commands_ = to_child[1];
        answers_ = from_child[0];
        uint8_t port[2];
        if (read_fully(answers_, port, 2)) port_ = uint16_t(port[0] << 8 | port[1]);
    }
    ~ProxyWithDescriptorLimit() { finish(); }
    uint16_t port() const { return port_; }

    // Ends the child (it stops its proxy at the end of the commands): its
    // exit code, 0 when its proxy's clients all ended.
    int finish() {
        if (commands_ >= 0) ::close(commands_);
        if (answers_ >= 0) ::close(answers_);
        commands_ = answers_ = -1;
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) exit_code_ = WEXITSTATUS(status);
        pid_ = -1;
        return exit_code_;
    }

    // Opens descriptors until the lowest free one is numbered `next_free` or
    // above (kFull: until none is left); `release` closes them again.
    bool fill_to(uint8_t next_free) { return command(next_free); }
    bool release() { return command(0); }

  private:
    static bool read_fully(int fd, uint8_t* data, size_t size) {
        while (size > 0) {
            ssize_t n = ::read(fd, data, size);
            if (n <= 0) return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }

    bool command(uint8_t value) {
        uint8_t answer = 0;
        return ::write(commands_, &value, 1) == 1 && read_fully(answers_, &answer, 1);
    }

    static int child(int commands, int answers) {
        rlimit limit{kLimit, kLimit};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
        int result = 0;
        {
            SocksProxy proxy(test_options());
            proxy.start(0, std::nullopt);
            if (!proxy.running()) return 11;
            uint8_t port[2] = {uint8_t(proxy.port() >> 8), uint8_t(proxy.port() & 0xff)};
            if (::write(answers, port, 2) != 2) return 12;
            std::vector<int> fillers;
            uint8_t value = 0;
            while (::read(commands, &value, 1) == 1) {
                if (value == 0) {
                    for (int f : fillers)
                        ::close(f);
                    fillers.clear();
                }
                while (value != 0) {
                    int f = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                    if (f < 0) break;
                    fillers.push_back(f);
                    if (f + 1 >= value) break;
                }
                if (::write(answers, "k", 1) != 1) return 13;
            }
            proxy.stop();
            if (!wait_for_clients_to_end(proxy)) result = 14;
        }
        return result;
    }

    pid_t pid_ = -1;
    int commands_ = -1;
    int answers_ = -1;
    int exit_code_ = -1;
    uint16_t port_ = 0;
};

TEST(SocksProxyDescriptors, LimitOf64ClientsGetFailureOrWaitButNeverTakeTheReserve) {
    // With a limit of 64 the proxy keeps 32 in reserve: outbound sockets only
    // below 32, accepted ones only below 48.
    ProxyWithDescriptorLimit proxy;  // forked before this process starts threads
    ASSERT_NE(proxy.port(), 0) << "the child did not start its proxy";
    LoopbackServer echo(LoopbackServer::Mode::echo);
    const std::string request = kHello + connect_request(echo.port());
    const std::string failure = bytes({5, 0, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0});
    struct Case {
        const char* name;
        uint8_t next_free;
        std::string reply;  // everything the client gets before it is closed
        const char* log_line;
    };
    const Case cases[] = {
        {"outbound_socket_in_the_reserve", 40, failure,
         "] SOCKS5 proxy keeps its last 32 descriptors in reserve; client answered with "
         "failure\n"},
        {"accepted_socket_in_the_reserve", 52, "",
         "] SOCKS5 proxy keeps its last 32 descriptors in reserve; new client closed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(proxy.fill_to(c.next_free));
        int fd = test::connect_loopback(proxy.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(test::send_all(fd, request.data(), request.size()));
        bool closed = false;
        EXPECT_EQ(test::read_until_close(fd, 5s, &closed), c.reply);
        EXPECT_TRUE(closed);
        ::close(fd);
        // The proxy may close the client a moment before it writes the line.
        EXPECT_TRUE(test::wait_until([&] {
            return log_text().find(c.log_line) != std::string::npos;
        })) << log_text();
        ASSERT_TRUE(proxy.release());
    }

    // No descriptor left at all: accepting fails, the client waits in the
    // listen queue, and is served once descriptors are free again.
    ASSERT_TRUE(proxy.fill_to(ProxyWithDescriptorLimit::kFull));
    int fd = test::connect_loopback(proxy.port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(test::send_all(fd, request.data(), request.size()));
    EXPECT_EQ(test::read_exactly(fd, 2, 300ms), "") << "served without a descriptor";
    ASSERT_TRUE(proxy.release());
    EXPECT_EQ(test::read_exactly(fd, kServed.size(), 5s), kServed);
    ASSERT_TRUE(test::send_all(fd, "ping", 4));
    EXPECT_EQ(test::read_exactly(fd, 4, 5s), "ping");
    ::close(fd);
    EXPECT_EQ(proxy.finish(), 0) << "10 setrlimit, 11 start, 12/13 pipe, 14 clients left";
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
