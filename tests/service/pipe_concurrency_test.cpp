// The pipe server under load, through the real service and its socket:
// clients are served at the same time, one user cannot crowd out another, a
// request whose client left before its turn does not run, and once the stop
// sequence has begun no waiting request runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "pipe_test_client.h"
#include "shimmed_service.h"
#include "wait_until.h"

namespace tirn::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// BLOCK_IPV6_OUT's firewall call takes two seconds: the request holds the
// operations lock that long, and others queue behind it.
constexpr char kSlowFirewall[] =
    R"({"rules": [{"tool": "netsh", "match": "add rule name=TirnVPN_BlockIPv6", "sleep": 2}]})";

// Shim log lines (JSON, one argument per string) of the calls that hold the
// lock: netsh ... "add", "rule", "name=TirnVPN_BlockIPv6" ...
bool adds_the_block(const std::string& call) {
    return call.find(R"("add", "rule", "name=TirnVPN_BlockIPv6")") != std::string::npos;
}
bool deletes_the_block(const std::string& call) {
    return call.find(R"("delete", "rule", "name=TirnVPN_BlockIPv6")") != std::string::npos;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

template <typename Match>
size_t count_calls(const Lines& calls, Match match) {
    size_t n = 0;
    for (const std::string& call : calls)
        n += match(call);
    return n;
}

// Calls of one tool.
auto tool(const std::string& name) {
    return [needle = R"({"tool": ")" + name + R"(")"](const std::string& call) {
        return call.rfind(needle, 0) == 0;
    };
}

class PipeConcurrency : public ::testing::Test {
  protected:
    void start(std::string scenario = {}) {
        service_.emplace(ShimmedService::Options{std::move(scenario)});
        ASSERT_TRUE(service_->wait_until_serving());
        service_->take_calls();
    }
    // Sends `request` from a thread of its own; the reply comes later.
    std::future<std::optional<std::string>> send_later(std::string request) {
        return std::async(std::launch::async, [this, request] { return service_->send(request); });
    }
    // Every shim call so far, without taking them.
    Lines calls_so_far() const { return read_lines(service_->root() + "/calls.jsonl"); }
    bool logged(const std::string& part, size_t times = 1) const {
        return wait_until([&] { return count(service_->log(), part) >= times; });
    }
    std::optional<ShimmedService> service_;
};

TEST_F(PipeConcurrency, SilentClientsDoNotDelayOthers) {
    start();
    std::vector<int> silent;
    for (int i = 0; i < 5; ++i)
        silent.push_back(connect_socket(service_->socket()));
    for (int fd : silent)
        ASSERT_GE(fd, 0);
    auto begin = Clock::now();
    EXPECT_EQ(service_->send("PING"), std::optional<std::string>("PONG"));
    EXPECT_LT(Clock::now() - begin, 1s);
    for (int fd : silent)
        ::close(fd);
}

TEST_F(PipeConcurrency, IdleConnectionsOfOneUserDoNotTurnAwayAnother) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
    start();
    // uid 65534 opens 200 connections and sends nothing on any of them.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t hog = ::fork();
    if (hog == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) _exit(3);
        std::vector<int> idle;
        for (int i = 0; i < 200; ++i)
            idle.push_back(connect_socket(service_->socket()));
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) _exit(4);
        if (::read(done[0], &byte, 1) < 0) _exit(5);  // held until the parent is done
        _exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);

    for (int i = 0; i < 5; ++i) {
        auto begin = Clock::now();
        EXPECT_EQ(service_->send("PING"), std::optional<std::string>("PONG"));
        EXPECT_LT(Clock::now() - begin, 1s) << "PING " << i;
    }
    EXPECT_TRUE(logged("Turned away ")) << service_->log();
    EXPECT_TRUE(logged("the last from user 65534")) << service_->log();

    ::close(done[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(hog, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(PipeConcurrency, TenThousandPingsFromEightClientsAllAnswered) {
    start();
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&] {
            for (int i = 0; i < 1250; ++i)
                answered += service_->send("PING") == std::optional<std::string>("PONG");
        });
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(answered.load(), 10000);
}

TEST_F(PipeConcurrency, AStopWhoseClientHungUpBeforeItsTurnDoesNotRun) {
    start(kSlowFirewall);
    auto slow = send_later("BLOCK_IPV6_OUT");
    ASSERT_TRUE(wait_until([&] { return count_calls(calls_so_far(), adds_the_block) == 1; }));

    // STOP is read while the lock is busy; its client leaves at once.
    int quitter = connect_socket(service_->socket());
    ASSERT_GE(quitter, 0);
    ASSERT_EQ(::send(quitter, "STOP", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(logged("] Received command: STOP\n"));
    ::close(quitter);

    EXPECT_EQ(slow.get(), std::optional<std::string>("OK"));
    EXPECT_TRUE(logged("] Skipped STOP: the client hung up before its turn\n")) << service_->log();
    Lines calls = service_->take_calls();
    EXPECT_EQ(count_calls(calls, tool("taskkill")), 0u) << "STOP ran";
    EXPECT_EQ(count_calls(calls, tool("route")), 0u) << "STOP ran";
    EXPECT_TRUE(service_->pings_within(1s));
}

TEST_F(PipeConcurrency, ARequestWaitingWhenTheStopBeginsIsRefused) {
    start(kSlowFirewall);
    auto running = send_later("BLOCK_IPV6_OUT");
    ASSERT_TRUE(wait_until([&] { return count_calls(calls_so_far(), adds_the_block) == 1; }));
    auto waiting = send_later("BLOCK_IPV6_OUT");
    ASSERT_TRUE(logged("] Received command: BLOCK_IPV6_OUT\n", 2));

    ASSERT_EQ(::kill(service_->pid(), SIGTERM), 0);
    EXPECT_EQ(running.get(), std::optional<std::string>("OK")) << "the running request finishes";
    EXPECT_EQ(waiting.get(), std::optional<std::string>("ERROR|Service stopping"));
    ASSERT_TRUE(logged("] Console mode stopped\n")) << service_->log();

    std::string log = service_->log();
    EXPECT_NE(log.find("] Refused BLOCK_IPV6_OUT: the service is stopping\n"), std::string::npos)
        << log;
    Lines calls = service_->take_calls();
    EXPECT_EQ(count_calls(calls, adds_the_block), 1u) << "the waiting request ran";
    EXPECT_GE(count_calls(calls, deletes_the_block), 2u) << "the request's own and the teardown's";
}

}  // namespace
}  // namespace tirn::test
