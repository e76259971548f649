// The split-tunnel and proxy verbs through the real service over its socket,
// and the stop sequence's order. These are the only tests that use the fixed
// proxy port 1080, so they run as one test program, one test at a time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_runner.h"
#include "loopback_servers.h"
#include "pipe_test_client.h"
#include "service_host.h"
#include "service_log.h"
#include "socks_proxy.h"
#include "split_tunnel.h"
#include "test_files.h"
#include "wait_until.h"

namespace {

using tirn::test::slurp;

using namespace std::chrono_literals;

// Probes by connecting: a connection that succeeds means something already listens there. The
// tests skip in that case, since they would otherwise talk to a foreign listener.
bool port_1080_free() {
    int fd = tirn::test::connect_loopback(1080);
    if (fd >= 0) ::close(fd);
    return fd < 0;
}

// The service in console mode with the Windows tool shims first on PATH, and
// optionally a descriptor limit of its own.
class ConsoleService {
  public:
    // A limit of 0 leaves the inherited one in place. The constructor returns once the service has
    // answered a PING or the wait has run out, so a test can send its first verb straight away.
    explicit ConsoleService(rlim_t descriptor_limit = 0) {
        char dir[] = "/tmp/tirn-split-XXXXXX";
        folder_ = ::mkdtemp(dir) ? dir : "/tmp";
        ::chmod(folder_.c_str(), 0755);
        socket_ = folder_ + "/service.sock";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the fork. The rule supplies the gateway, interface name and index that
        // SPLIT_SAVE_GATEWAY is later expected to return.
        std::ofstream(folder_ + "/scenario.json")
            << R"({"rules": [{"tool": "powershell", "match": "0\\.0\\.0\\.0/0'",)"
            << R"( "stdout": "192.168.1.1|Ethernet|7\r\n"}]})";
        pid_ = ::fork();
        if (pid_ == 0) {
            // The shims come before the inherited directories, so a tool looked up by name
            // resolves to its shim first.
            std::string path = std::string(TIRN_WINSHIMS) + ":" + std::getenv("PATH");
            ::setenv("PATH", path.c_str(), 1);
            ::setenv("WINSHIM_LOG", (folder_ + "/calls.jsonl").c_str(), 1);
            ::setenv("WINSHIM_SCENARIO", (folder_ + "/scenario.json").c_str(), 1);
            ::setenv("TIRNVPN_PIPE", socket_.c_str(), 1);
            ::setenv("TIRNVPN_DATA_DIR", folder_.c_str(), 1);
            // Set after the fork, so the test process keeps its own limit, while exec carries this
            // one into the service. The soft and hard limits are both lowered, so an ordinary
            // process cannot raise it again.
            rlimit limit{descriptor_limit, descriptor_limit};
            if (descriptor_limit != 0 && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
            if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
            ::execl(TIRN_SERVICE_EXE, TIRN_SERVICE_EXE, "--console", nullptr);
            // Reached only when exec fails. Using _exit keeps the forked copy from running the
            // test program's exit handlers or flushing its buffers a second time.
            _exit(127);
        }
        // The socket appears some time after exec, so PING is repeated until any answer comes. A
        // constructor returns no value and cannot use ASSERT, hence the non-fatal failure.
        if (!tirn::test::wait_until([this] { return send("PING").has_value(); }))
            ADD_FAILURE() << "the service does not answer";
    }
    // The service is reaped before its folder is removed, so it no longer writes there. Its exit
    // also releases port 1080 for the next test.
    ~ConsoleService() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        std::string cmd = "rm -rf " + folder_;
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup failed";
    }
    // The result is empty when no answer was obtained, which the start-up wait relies on.
    std::optional<std::string> send(std::string_view request) const {
        return tirn::test::exchange(socket_, request);
    }
    std::string log() const { return slurp(folder_ + "/service.log"); }
    std::string calls() const { return slurp(folder_ + "/calls.jsonl"); }

  private:
    std::string folder_, socket_;
    pid_t pid_ = -1;
};

// The same service process is started, updated and stopped twice, so each step depends on the
// state the one before it left.
TEST(ServiceVerbs, ProxyStartUpdateAndStopOnPort1080) {
    if (::geteuid() != 0) GTEST_SKIP() << "the verbs are administrator-only (root here)";
    if (!port_1080_free()) GTEST_SKIP() << "something else listens on 1080";
    ConsoleService service;
    tirn::test::LoopbackServer http(tirn::test::LoopbackServer::Mode::http, "through the proxy");

    EXPECT_EQ(service.send("PROXY_START|0"), std::optional<std::string>("OK|127.0.0.1|1080"));
    std::string url = "http://localhost:" + std::to_string(http.port()) + "/";
    // The option --socks5-hostname leaves resolving "localhost" to the proxy, and the empty
    // --noproxy overrides any environment setting that would let curl go round it.
    std::string command = "curl -sS --max-time 20 --noproxy '' --socks5-hostname 127.0.0.1:1080 " +
                          url + " > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // A second start while the proxy runs changes the interface and source address in place and
    // gives the same answer as the first.
    EXPECT_EQ(service.send("PROXY_START|1|127.0.0.1"),
              std::optional<std::string>("OK|127.0.0.1|1080"));
    EXPECT_EQ(std::system(command.c_str()), 0) << "pinned to lo (index 1), source 127.0.0.1";
    EXPECT_EQ(service.send("PROXY_STOP"), std::optional<std::string>("OK"));
    // Stopping again is accepted although nothing runs any more.
    EXPECT_EQ(service.send("PROXY_STOP"), std::optional<std::string>("OK"));
    EXPECT_LT(tirn::test::connect_loopback(1080), 0);

    std::string log = service.log();
    EXPECT_NE(log.find("] SOCKS5 proxy started (phys IF=0 IP=)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] SOCKS5 proxy listening on 127.0.0.1:1080  (phys IF 0)\n"),
              std::string::npos);
    EXPECT_NE(log.find("] Proxy already running — updated phys IF=1 IP=127.0.0.1\n"),
              std::string::npos);
}

// Of 64 descriptors 32 are in reserve, which leaves 32, or 16 clients at two each. The service's
// own open descriptors count as well, so the reserve is met before 16 clients are connected.
TEST(ServiceVerbs, ProxyUnderADescriptorLimitOf64AnswersFailureAndThePipeStillAnswers) {
    if (::geteuid() != 0) GTEST_SKIP() << "the verbs are administrator-only (root here)";
    if (!port_1080_free()) GTEST_SKIP() << "something else listens on 1080";
    ConsoleService service(64);
    tirn::test::LoopbackServer echo(tirn::test::LoopbackServer::Mode::echo);
    ASSERT_EQ(service.send("PROXY_START|0"), std::optional<std::string>("OK|127.0.0.1|1080"));

    // Clients that stay connected hold two descriptors of the service each;
    // once an outbound socket would take one of the 32 kept in reserve, the
    // client gets reply 1 (general failure) instead.
    const std::string request = {
        5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, char(echo.port() >> 8), char(echo.port() & 0xff)};
    // Both expected answers are 12 bytes, two for the greeting and ten for the request, so one
    // read length fits either outcome.
    const std::string served = {5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    const std::string failure = {5, 0, 5, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    std::vector<int> held;
    int refused = 0;
    // 40 attempts are well above the 16 clients that could fit. Served clients stay open to keep
    // the pressure up, while refused ones are closed.
    for (int i = 0; i < 40; ++i) {
        int fd = tirn::test::connect_loopback(1080);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(tirn::test::send_all(fd, request.data(), request.size()));
        std::string reply = tirn::test::read_exactly(fd, served.size(), 5s);
        if (reply == served) {
            held.push_back(fd);
            continue;
        }
        // A client that is not served must get the complete failure reply; silence or a partial
        // answer fails here too.
        EXPECT_EQ(reply, failure) << "client " << i;
        ++refused;
        ::close(fd);
    }
    // Both outcomes must occur, or the limit was not really exercised.
    EXPECT_GT(held.size(), 0u);
    EXPECT_GT(refused, 0);
    // Silent connections on top take what the proxy still lets them.
    std::vector<int> silent;
    // These connects may fail, so their results are not asserted and negative ones are skipped
    // when closing.
    for (int i = 0; i < 40; ++i)
        silent.push_back(tirn::test::connect_loopback(1080));

    // The answer shows that the crowd of proxy clients has not used up the descriptors the service
    // needs for its own socket.
    EXPECT_EQ(service.send("PING"), std::optional<std::string>("PONG"));
    // The earlier check on held does not end the test, and front() on an empty vector is
    // undefined, so this one must.
    ASSERT_FALSE(held.empty());
    ASSERT_TRUE(tirn::test::send_all(held.front(), "ping", 4));
    EXPECT_EQ(tirn::test::read_exactly(held.front(), 4, 5s), "ping");
    for (int fd : held)
        ::close(fd);
    for (int fd : silent)
        if (fd >= 0) ::close(fd);
    EXPECT_EQ(service.send("PROXY_STOP"), std::optional<std::string>("OK"));
    EXPECT_EQ(service.send("PING"), std::optional<std::string>("PONG"));

    std::string log = service.log();
    for (const char* line : {
             "] SOCKS5 proxy serves at most 16 clients at once (descriptor limit 64)\n",
             "] SOCKS5 proxy keeps its last 32 descriptors in reserve; client answered with "
             "failure\n",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(ServiceVerbs, SplitTunnelThroughTheRealSocketAndTheToolShims) {
    if (::geteuid() != 0) GTEST_SKIP() << "the verbs are administrator-only (root here)";
    ConsoleService service;
    auto ok = std::optional<std::string>("OK");
    EXPECT_EQ(service.send("SPLIT_INIT|12"), ok);
    EXPECT_EQ(service.send("SPLIT_ADD|/bin/sh"), ok);
    EXPECT_EQ(service.send("SPLIT_SAVE_GATEWAY"),
              std::optional<std::string>("OK|192.168.1.1|Ethernet|7"));
    EXPECT_EQ(service.send("SPLIT_APPLY_ROUTES"), ok);
    EXPECT_EQ(service.send("SPLIT_CLEANUP"), ok);

    std::string calls = service.calls();
    for (
        const char* call : {
            R"({"tool": "route", "argv": ["add", "0.0.0.0", "mask", "128.0.0.0", "192.168.1.1", "metric", "5", "IF", "7"]})",
            R"({"tool": "route", "argv": ["add", "128.0.0.0", "mask", "128.0.0.0", "192.168.1.1", "metric", "5", "IF", "7"]})",
            R"({"tool": "route", "argv": ["delete", "0.0.0.0", "mask", "128.0.0.0", "192.168.1.1"]})",
        })
        EXPECT_NE(calls.find(call), std::string::npos) << call << "\n" << calls;
    std::string log = service.log();
    // The text stops at "id=" because the number after it is not fixed by the test.
    EXPECT_NE(log.find("] WFP default-block on physical IF 7 added (id="), std::string::npos)
        << log;
    EXPECT_NE(log.find("] WFP cleaned up\n"), std::string::npos);
}

// Stands in for the real command runner: no process is started, and each command is reported as
// exited with code 0 and no output.
class Recorder final : public tirn::service::CommandRunner {
  public:
    tirn::service::ToolResult run(std::string_view line, size_t,
                                  std::chrono::milliseconds) override {
        // The view is copied into an owned string, since the caller's text need not outlive the
        // call.
        lines.emplace_back(line);
        return {tirn::service::ToolResult::End::exited, 0, {}};
    }
    std::vector<std::string> lines;
};

// Runs the teardown inside the test process, on the shared proxy and split-tunnel objects, and
// reads the order of the steps from the log.
TEST(StopSequence, StopsTheProxyFirstAndTearsDownSplitTunnellingAfterTheCore) {
    using namespace tirn::service;
    if (!port_1080_free()) GTEST_SKIP() << "something else listens on 1080";
    Recorder recorder;
    // Declared after the recorder, so it is destroyed first and the recorder outlives the scope
    // that refers to it.
    ScopedRunner scope(recorder);
    socks_proxy().start(0, std::nullopt);
    ASSERT_TRUE(socks_proxy().running());
    ASSERT_EQ(split_tunnel().add("/bin/sh"), "OK");
    // The log may already hold lines from earlier work in this process; only what is written after
    // this offset counts.
    size_t mark = slurp(log_path()).size();

    teardown_protections();

    EXPECT_FALSE(socks_proxy().running());
    EXPECT_FALSE(split_tunnel().engine_open());
    std::string log = slurp(log_path()).substr(mark);
    size_t proxy = log.find("] SOCKS5 proxy stopped\n");
    size_t split = log.find("] WFP cleaned up\n");
    // A missing line gives npos, the largest size_t, so without these checks an absent
    // split-tunnel line would pass the order comparison below.
    ASSERT_NE(proxy, std::string::npos) << log;
    ASSERT_NE(split, std::string::npos) << log;
    EXPECT_LT(proxy, split) << log;
}

}  // namespace
