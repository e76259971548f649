// Protective verbs fail closed: when their tools cannot be started, time out
// or exit non-zero, the reply names the failed step, the success line is not
// logged and the protection does not count as on; a failed arming of the kill
// switch still blocks outbound traffic, and a marker lets the next start
// finish an arming that was cut short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "dns_lock.h"
#include "kill_switch.h"
#include "recording_runner.h"
#include "service_log.h"
#include "test_files.h"

namespace tirn::service {
namespace {

using Lines = std::vector<std::string>;
using End = ToolResult::End;

const std::string kBlockPolicy =
    "netsh advfirewall set allprofiles firewallpolicy blockinbound,blockoutbound";
const std::string kDefaultPolicy =
    "netsh advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound";

// What the log gained since the mark.
class LogMark {
  public:
    LogMark() : at_(test::slurp(log_path()).size()) {}
    std::string since() const { return test::slurp(log_path()).substr(at_); }

  private:
    size_t at_;
};

struct Failure {
    const char* name;
    End end;
    int exit_code;
};
const Failure kFailures[] = {
    {"not started", End::not_started, -1},
    {"timed out", End::timed_out, -1},
    {"exit code 1", End::exited, 1},
};

TEST(FailClosed, EveryProtectiveVerbRepliesTheFailedStepWhenItsToolsFail) {
    struct Case {
        std::string request;
        Caller caller;
        std::string reply;      // when no tool ran to its end
        std::string on_exit_1;  // when every tool exited 1
        std::string success_line;
    };
    const Case cases[] = {
        {"KILL_SWITCH_ON", Caller::user, "ERROR|firewall rule", "ERROR|firewall rule",
         "] Kill switch enabled\n"},
        {"SET_DNS|Ethernet|10.8.0.1", Caller::administrator, "ERROR|DNS servers",
         "ERROR|DNS servers", "] DNS set on "},
        {"BLOCK_IPV6_OUT", Caller::user, "ERROR|firewall rule", "ERROR|firewall rule",
         "] IPv6 outbound blocked (firewall)\n"},
        {"FLUSH_DNS", Caller::user, "ERROR|DNS cache", "ERROR|DNS cache", "] DNS cache flushed\n"},
        // Removals: a rule that is not there (exit 1) is no failure, a
        // removal that never ran is.
        {"DNS_UNLOCK", Caller::user, "ERROR|firewall rule", "OK", "] DNS lock off\n"},
    };
    for (const Failure& failure : kFailures) {
        for (const Case& c : cases) {
            test::Recording rec;
            rec.runner.failures = {{"", failure.end, failure.exit_code}};
            LogMark mark;
            std::string reply = dispatch(c.request, c.caller);
            std::string log = mark.since();
            bool ran = failure.end == End::exited;
            std::string expected = ran ? c.on_exit_1 : c.reply;
            EXPECT_EQ(reply, expected) << c.request << ", " << failure.name;
            EXPECT_EQ(log.find(c.success_line) != std::string::npos, expected == "OK")
                << c.request << ", " << failure.name << "\n"
                << log;
            if (expected != "OK") {
                EXPECT_NE(log.find("] Step failed ("), std::string::npos) << c.request << log;
            }
            EXPECT_FALSE(kill_switch().armed()) << c.request << ", " << failure.name;
        }
    }
}

TEST(FailClosed, KillSwitchWithOneFailedAllowRuleStillBlocksButIsNotArmed) {
    test::Recording rec;
    rec.runner.failures = {{"AllowDNS", End::exited, 1}};
    LogMark mark;
    EXPECT_EQ(dispatch("KILL_SWITCH_ON", Caller::user), "ERROR|firewall rule");
    Lines lines = rec.runner.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), kBlockPolicy) << "the block policy is set all the same";
    EXPECT_FALSE(kill_switch().armed());
    std::string log = mark.since();
    EXPECT_EQ(log.find("] Kill switch enabled\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] Step failed (firewall rule): netsh advfirewall firewall add rule "
                       "name=TirnVPN_KillSwitch_AllowDNS dir=out action=allow protocol=udp "
                       "remoteport=53: exit code 1"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] Kill switch not enabled: outbound traffic is blocked, but not every "
                       "allow rule is in place\n"),
              std::string::npos)
        << log;

    // The allow-list while not armed touches nothing; a failed rule while
    // armed is reported.
    rec.runner.failures = {};
    ASSERT_EQ(dispatch("KILL_SWITCH_ON", Caller::user), "OK");
    EXPECT_TRUE(kill_switch().armed());
    rec.runner.failures = {{"AllowServer", End::exited, 1}};
    EXPECT_EQ(dispatch("KILL_SWITCH_SERVER|203.0.113.7", Caller::user), "ERROR|firewall rule");
    // A disarm whose policy cannot be reset leaves the switch armed.
    rec.runner.failures = {{"allowoutbound", End::not_started, -1}};
    EXPECT_EQ(dispatch("KILL_SWITCH_OFF", Caller::user), "ERROR|firewall policy");
    EXPECT_TRUE(kill_switch().armed());
    rec.runner.failures = {};
    EXPECT_EQ(dispatch("KILL_SWITCH_OFF", Caller::user), "OK");
    EXPECT_FALSE(kill_switch().armed());
}

// Adapter tables the DNS lock reads instead of the machine's.
std::optional<std::vector<AdapterRecord>> one_physical_and_a_tunnel(platform::AdapterQuery) {
    AdapterRecord physical;
    physical.friendly_name = "Ethernet";
    physical.up = true;
    physical.has_gateway = true;
    IpAddress address;
    IpAddress::parse("192.168.1.10", address);
    physical.unicast.push_back({address, 24});
    AdapterRecord tunnel;
    tunnel.if_type = if_type::prop_virtual;
    tunnel.up = true;
    IpAddress::parse("10.8.0.1", address);
    tunnel.dns_servers.push_back(address);
    return std::vector<AdapterRecord>{physical, tunnel};
}

TEST(FailClosed, DnsLockCountsAsOnOnlyWhenEveryPartIsInPlace) {
    test::Recording rec;
    DnsLock lock(one_physical_and_a_tunnel);
    struct Case {
        std::string needle;
        std::string reply;
    };
    const Case cases[] = {
        {"Add-DnsClientNrptRule", "ERROR|DNS policy rule"},
        {"name=TirnVPN_DnsLock", "ERROR|firewall rule"},
        {"name=TirnVPN_LeakLock", "ERROR|firewall rule"},
        {"/flushdns", "ERROR|DNS cache"},
    };
    for (const Case& c : cases) {
        rec.runner.failures = {{c.needle, End::exited, 1}};
        LogMark mark;
        EXPECT_EQ(lock.lock(""), c.reply) << c.needle;
        EXPECT_FALSE(lock.locked()) << c.needle;
        Lines lines = rec.runner.take();
        EXPECT_EQ(lines.back(), "ipconfig /flushdns") << "the other parts still go in";
        EXPECT_EQ(mark.since().find("] DNS lock on"), std::string::npos) << c.needle;
    }
    rec.runner.failures = {};
    ASSERT_EQ(lock.lock(""), "OK");
    EXPECT_TRUE(lock.locked());
    // An unlock whose removals never ran leaves the lock on.
    rec.runner.failures = {{"Remove-DnsClientNrptRule", End::timed_out, -1}};
    EXPECT_EQ(lock.unlock(true), "ERROR|DNS policy rule");
    EXPECT_TRUE(lock.locked());
    rec.runner.failures = {};
    EXPECT_EQ(lock.unlock(true), "OK");
    EXPECT_FALSE(lock.locked());
}

// The arming marker in a folder of the test's own.
std::string& marker_path() {
    static std::string path;
    return path;
}
std::optional<std::string> test_marker() {
    return marker_path();
}
bool nothing_installed(const std::string&) {
    return false;
}

class ArmingMarker : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/tirn-marker-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        folder_ = dir;
        marker_path() = folder_ + "/killswitch.arming";
    }
    void TearDown() override {
        ::unlink(marker_path().c_str());
        ::rmdir(folder_.c_str());
    }
    bool marked() const { return ::access(marker_path().c_str(), F_OK) == 0; }
    std::string folder_;
    test::Recording rec;
    KillSwitch ks{{"", nothing_installed, test_marker}};
};

TEST_F(ArmingMarker, GoesOnceTheBlockPolicyIsSet) {
    ASSERT_EQ(ks.arm(""), "OK");
    EXPECT_FALSE(marked());
    // A failed allow rule: the policy was set, so the arming is complete as
    // far as blocking goes.
    rec.runner.failures = {{"AllowIKE", End::exited, 1}};
    EXPECT_EQ(ks.arm(""), "ERROR|firewall rule");
    EXPECT_FALSE(marked());
    // The policy itself failed: the next start must set it.
    rec.runner.failures = {{"blockoutbound", End::exited, 1}};
    EXPECT_EQ(ks.arm(""), "ERROR|firewall policy");
    EXPECT_TRUE(marked());
}

TEST_F(ArmingMarker, StartUpBlocksAfterAnInterruptedArmingAndOnlyThen) {
    ks.block_after_interrupted_arming();
    EXPECT_EQ(rec.runner.take(), Lines{}) << "no marker: the firewall is left alone";

    { std::ofstream(marker_path()) << "arming\n"; }  // the last run ended half-way
    rec.runner.failures = {{"blockoutbound", End::not_started, -1}};
    ks.block_after_interrupted_arming();
    EXPECT_EQ(rec.runner.take(), Lines{kBlockPolicy});
    EXPECT_TRUE(marked()) << "kept until the block policy is in place";
    EXPECT_FALSE(ks.armed());

    rec.runner.failures = {};
    LogMark mark;
    ks.block_after_interrupted_arming();
    EXPECT_EQ(rec.runner.take(), Lines{kBlockPolicy});
    EXPECT_FALSE(marked());
    EXPECT_NE(mark.since().find("] Kill switch arming was interrupted: outbound traffic is "
                                "blocked until KILL_SWITCH_OFF\n"),
              std::string::npos);
}

TEST_F(ArmingMarker, DisarmingDropsIt) {
    { std::ofstream(marker_path()) << "arming\n"; }
    EXPECT_EQ(ks.disarm(), "OK");
    EXPECT_FALSE(marked());
    EXPECT_EQ(rec.runner.take().back(), kDefaultPolicy);
}

}  // namespace
}  // namespace tirn::service
