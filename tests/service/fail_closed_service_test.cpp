// The real service program failing closed, and killed and started again:
// - with no tool able to start, or every tool exiting 1, the protective verbs
//   reply the failed step and never log success;
// - killed (SIGKILL, SIGTERM) with a core running and half-way through
//   KILL_SWITCH_ON, then started on the same folders: one core at most, no
//   orphan, STATUS true, and the firewall as the start-up rule leaves it
//   (outbound blocked after an arming that never finished, unless a stop
//   sequence switched the kill switch off as a whole).
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shimmed_service.h"

namespace {

using tirn::test::Lines;
using tirn::test::shim_call;
using tirn::test::ShimmedService;

using namespace std::chrono_literals;

const std::string kBlockPolicy = shim_call(
    "netsh", {"advfirewall", "set", "allprofiles", "firewallpolicy", "blockinbound,blockoutbound"});
const std::string kDefaultPolicy = shim_call(
    "netsh", {"advfirewall", "set", "allprofiles", "firewallpolicy", "blockinbound,allowoutbound"});

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Running, not merely a zombie nobody has reaped yet.
bool running(pid_t pid) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t name_end = stat.rfind(')');
    return name_end != std::string::npos && name_end + 2 < stat.size() &&
           stat[name_end + 2] != 'Z' && stat[name_end + 2] != 'X';
}

// The running processes whose command line names `program` (the core shim
// runs as "python3 -IS <program> ...").
std::vector<pid_t> processes_running(const std::string& program) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = ::readdir(proc)) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::string line = slurp("/proc/" + std::to_string(pid) + "/cmdline");
        for (size_t start = 0; start < line.size();) {
            size_t end = line.find('\0', start);
            if (end == std::string::npos) end = line.size();
            if (line.compare(start, end - start, program) == 0 && running(pid)) {
                found.push_back(pid);
                break;
            }
            start = end + 1;
        }
    }
    ::closedir(proc);
    return found;
}

template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

std::optional<std::string> reply(const std::string& text) {
    return text;
}

TEST(FailClosedService, ProtectiveVerbsReplyTheFailedStepWhenTheirToolsFail) {
    if (::geteuid() != 0) GTEST_SKIP() << "SET_DNS is for administrators (root here)";
    char empty[] = "/tmp/tirn-no-tools-XXXXXX";
    ASSERT_NE(::mkdtemp(empty), nullptr);
    struct Mode {
        const char* name;
        ShimmedService::Options options;
        std::string dns_unlock;  // removals: "nothing to remove" is no failure
    };
    const Mode modes[] = {
        {"no tool on PATH", {"", std::string(empty)}, "ERROR|firewall rule"},
        {"every tool exits 1", {R"({"rules": [{"tool": "*", "exit": 1}]})", std::nullopt}, "OK"},
    };
    for (const Mode& mode : modes) {
        ShimmedService service(mode.options);
        ASSERT_TRUE(service.wait_until_serving()) << mode.name;
        const std::pair<std::string, std::string> cases[] = {
            {"KILL_SWITCH_ON", "ERROR|firewall rule"},
            {"SET_DNS|Ethernet|10.8.0.1", "ERROR|DNS servers"},
            {"BLOCK_IPV6_OUT", "ERROR|firewall rule"},
            {"DNS_UNLOCK", mode.dns_unlock},
            {"FLUSH_DNS", "ERROR|DNS cache"},
        };
        for (const auto& [request, expected] : cases)
            EXPECT_EQ(service.send(request), reply(expected)) << request << ", " << mode.name;
        std::string log = service.log();
        for (const char* success :
             {"] Kill switch enabled\n", "] DNS set on ", "] IPv6 outbound blocked (firewall)\n",
              "] DNS cache flushed\n"})
            EXPECT_EQ(log.find(success), std::string::npos) << success << ", " << mode.name;
        EXPECT_NE(log.find("] Kill switch not enabled: the block policy could not be set\n"),
                  std::string::npos)
            << mode.name;
    }
    ::rmdir(empty);
}

// A core that sleeps, and an arming that stops for a while at AllowIKE, long
// enough to be killed there and short enough for a stop sequence to wait for.
constexpr char kSlowArming[] = R"({"rules": [{"tool": "vpncore", "sleep": 60},
    {"tool": "netsh", "match": "add rule name=TirnVPN_KillSwitch_AllowIKE", "sleep": 3}]})";

// Starts a core on the standard configuration; returns its id.
pid_t start_core(const ShimmedService& service) {
    std::string config = service.data() + "/current.ovpn";
    std::ofstream(config) << "client\ndev tun\nremote vpn.example.net 1194\n";
    std::string started =
        service.send("START|" + service.core() + "|" + config + "|1").value_or("");
    EXPECT_EQ(started.rfind("OK|", 0), 0u) << started;
    return started.rfind("OK|", 0) == 0 ? pid_t(std::stol(started.substr(3))) : -1;
}

// After a restart: no core left from before, STATUS says so, and the next
// START runs exactly one core, which STOP ends.
void expect_one_core_at_most(ShimmedService& service, pid_t old_core) {
    EXPECT_FALSE(running(old_core)) << "the core outlived its service";
    EXPECT_EQ(service.send("STATUS"), reply("STOPPED"));
    pid_t core = start_core(service);
    // Once the new core has replaced the service's copy of itself with the core program.
    EXPECT_TRUE(eventually([&] { return !processes_running(service.core()).empty(); }));
    EXPECT_EQ(processes_running(service.core()), std::vector<pid_t>{core});
    EXPECT_EQ(service.send("STATUS"), reply("RUNNING|" + std::to_string(core)));
    EXPECT_EQ(service.send("STOP"), reply("OK"));
    EXPECT_TRUE(processes_running(service.core()).empty());
}

class ServiceRestart : public ::testing::TestWithParam<int> {};

TEST_P(ServiceRestart, KilledHalfWayThroughArmingWithACoreRunning) {
    const int signal = GetParam();
    ShimmedService service(ShimmedService::Options{kSlowArming, std::nullopt});
    ASSERT_TRUE(service.wait_until_serving());
    pid_t old_core = start_core(service);
    ASSERT_GT(old_core, 0);
    Lines calls;
    auto arming = std::async(std::launch::async, [&] { return service.send("KILL_SWITCH_ON"); });
    ASSERT_TRUE(eventually([&] {
        for (const std::string& line : service.take_calls())
            calls.push_back(line);
        return !calls.empty() && calls.back().find("AllowIKE") != std::string::npos;
    })) << "arming never reached AllowIKE";

    service.end_service(signal);
    arming.wait();
    if (signal == SIGKILL) {
        EXPECT_TRUE(running(old_core)) << "nothing ended the core yet";
    }
    for (const std::string& line : service.take_calls())
        calls.push_back(line);
    size_t restart_at = calls.size();
    service.restart();
    ASSERT_TRUE(service.wait_until_serving());
    for (const std::string& line : service.take_calls())
        calls.push_back(line);
    Lines after_restart(calls.begin() + long(restart_at), calls.end());

    // The start-up rule: an arming that never reached its block policy is
    // completed to it. Only a stop sequence that switched the kill switch
    // off as a whole (SIGTERM handled) leaves outbound traffic allowed.
    bool disarmed = service.log().find("] Kill switch disabled\n") != std::string::npos;
    std::string last_policy;
    for (const std::string& line : calls)
        if (line == kBlockPolicy || line == kDefaultPolicy) last_policy = line;
    EXPECT_EQ(last_policy, disarmed ? kDefaultPolicy : kBlockPolicy);
    EXPECT_EQ(std::count(after_restart.begin(), after_restart.end(), kBlockPolicy),
              disarmed ? 0 : 1)
        << "the restarted service blocks exactly when the arming was cut short";
    expect_one_core_at_most(service, old_core);
}

std::string signal_name(const ::testing::TestParamInfo<int>& signal) {
    return signal.param == SIGKILL ? "SIGKILL" : "SIGTERM";
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceRestart, ::testing::Values(SIGKILL, SIGTERM), signal_name);

TEST(ServiceRestartAfterKill, EndsTheLeftCoreAndLeavesTheKillSwitchAlone) {
    ShimmedService service;
    ASSERT_TRUE(service.wait_until_serving());
    pid_t old_core = start_core(service);
    ASSERT_GT(old_core, 0);
    ASSERT_EQ(service.send("KILL_SWITCH_ON"), reply("OK"));
    service.end_service(SIGKILL);
    ASSERT_TRUE(running(old_core)) << "the core outlives a killed service";
    service.take_calls();

    service.restart();
    ASSERT_TRUE(service.wait_until_serving());
    EXPECT_FALSE(running(old_core));
    // Start-up: the left core ended as STOP ends one, then the usual
    // clean-ups; the finished arming's rules and policy stay as they are.
    auto fw = [](const std::string& rule) {
        return shim_call("netsh", {"advfirewall", "firewall", "delete", "rule", "name=" + rule});
    };
    EXPECT_EQ(service.take_calls(),
              (Lines{shim_call("taskkill", {"/F", "/IM", "vpncore.exe"}),
                     shim_call("route", {"delete", "0.0.0.0", "mask", "128.0.0.0"}),
                     shim_call("route", {"delete", "128.0.0.0", "mask", "128.0.0.0"}),
                     shim_call("rasdial", {}), fw("TirnVPN_BlockIPv6"), fw("TirnVPN_DnsLock"),
                     fw("TirnVPN_LeakLock"),
                     shim_call("powershell", {"-NoProfile", "-Command",
                                              "Get-DnsClientNrptRule | Where-Object Comment -eq "
                                              "'TirnVPN' | Remove-DnsClientNrptRule -Force"})}));
    EXPECT_NE(service.log().find("] Ended the VPN core an earlier run left running, PID=" +
                                 std::to_string(old_core) + "\n"),
              std::string::npos);
}

}  // namespace
