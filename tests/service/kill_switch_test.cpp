/*
 * Compares the exact command lines, in order, that kill switch and IPv6 requests hand to the
 * command runner. A recorder collects them, and each `take()` hands over what was run since the
 * previous one, so a test takes after each step it wants to judge. The fixture's tests drive a
 * `KillSwitch` directly with a pretended set of installed files. The last two tests go through
 * `dispatch`, where the kill switch state outlives a single request.
 */
#include "kill_switch.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "ipv6_block.h"
#include "recording_runner.h"

namespace tirn::service {
namespace {

using Lines = std::vector<std::string>;

const std::string kDel = "netsh advfirewall firewall delete rule name=";
const std::string kAdd = "netsh advfirewall firewall add rule name=";

// The part of arming that never changes: the deletions and the fixed rules.
Lines arm_prefix() {
    // Deletions come first because netsh adds a second rule when the name already exists, so
    // arming twice would otherwise pile up duplicates. AllowTunnel is absent here: its deletion
    // comes later, next to the allow lists.
    Lines out;
    for (const char* s :
         {"AllowVPN", "AllowLocal", "AllowDNS", "AllowDHCP", "AllowVPNCore", "AllowWG",
          "AllowWGExe", "AllowWGBundled", "AllowIKE", "AllowESP", "AllowServer"})
        out.push_back(kDel + "TirnVPN_KillSwitch_" + s);
    out.push_back(kAdd +
                  "TirnVPN_KillSwitch_AllowVPN dir=out action=allow interface=any "
                  "remoteip=10.0.0.0/8,172.16.0.0/12,192.168.0.0/16");
    out.push_back(kAdd + "TirnVPN_KillSwitch_AllowLocal dir=out action=allow remoteip=localsubnet");
    out.push_back(kAdd +
                  "TirnVPN_KillSwitch_AllowDNS dir=out action=allow protocol=udp remoteport=53");
    out.push_back(kAdd +
                  "TirnVPN_KillSwitch_AllowDHCP dir=out action=allow protocol=udp localport=68 "
                  "remoteport=67");
    out.push_back(kAdd +
                  "TirnVPN_KillSwitch_AllowWG dir=out action=allow protocol=udp remoteport=51820");
    return out;
}

// Kept apart from arm_prefix() because the WireGuard program rules, when there are any, come
// between the fixed rules and this one.
const std::string kAllowIke =
    kAdd + "TirnVPN_KillSwitch_AllowIKE dir=out action=allow protocol=udp remoteport=500,4500";
const std::string kAllowEsp = kAdd + "TirnVPN_KillSwitch_AllowESP dir=out action=allow protocol=50";
// Expected twice when arming: once in the prefix, and again with the tunnel deletion just before
// the stored lists are applied.
const std::string kDelServer = kDel + "TirnVPN_KillSwitch_AllowServer";
const std::string kDelTunnel = kDel + "TirnVPN_KillSwitch_AllowTunnel";
// Comes last when arming, so the allow rules already exist when all other outbound traffic starts
// being blocked.
const std::string kBlockPolicy =
    "netsh advfirewall set allprofiles firewallpolicy blockinbound,blockoutbound";
const std::string kDefaultPolicy =
    "netsh advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound";

// The same whatever was armed before: every rule name is deleted, AllowTunnel included, whether or
// not such a rule was added, and then outbound traffic is allowed again.
Lines disarm_lines() {
    Lines out;
    for (const char* s :
         {"AllowVPN", "AllowLocal", "AllowDNS", "AllowDHCP", "AllowVPNCore", "AllowWG",
          "AllowWGExe", "AllowWGBundled", "AllowIKE", "AllowESP", "AllowServer", "AllowTunnel"})
        out.push_back(kDel + "TirnVPN_KillSwitch_" + s);
    out.push_back(kDefaultPolicy);
    return out;
}

Lines concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Held in a static so that fake_exists(), a plain function with no state of its own, can reach
// what a test has set.
std::set<std::string>& present_files() {
    static std::set<std::string> files;
    return files;
}
// Matches the whole string, so a test must spell a path exactly as the kill switch builds it,
// slashes included.
bool fake_exists(const std::string& path) {
    return present_files().count(path) > 0;
}

class KillSwitchTest : public ::testing::Test {
  protected:
    // The set is shared by the whole process; paths left by an earlier test would bring unexpected
    // program rules.
    void SetUp() override { present_files().clear(); }
    // Declared before `ks`, so recording starts before the kill switch is built and ends after it
    // is gone.
    test::Recording rec;
    KillSwitch ks{{"/opt/tirn", fake_exists}};
};

// With no file present, IKE and ESP follow the fixed rules directly and no core rule appears. With
// no lists stored, the server and tunnel rules are only deleted.
TEST_F(KillSwitchTest, ArmingWithNothingInstalledAddsNoProgramRules) {
    ks.arm("");
    EXPECT_EQ(rec.runner.take(),
              concat({arm_prefix(), {kAllowIke, kAllowEsp, kDelServer, kDelTunnel, kBlockPolicy}}));
    EXPECT_TRUE(ks.armed());
}

TEST_F(KillSwitchTest, ArmingAllowsInstalledProgramsAndTheCore) {
    present_files() = {"C:\\Program Files\\WireGuard\\wireguard.exe",
                       "/opt/tirn/wireguard/wireguard.exe", "/opt/tirn/openvpn/vpncore.exe"};
    // The quotes around the path belong to the command line: without them the space in "Program
    // Files" would end the argument.
    const std::string wg_exe = kAdd +
                               "TirnVPN_KillSwitch_AllowWGExe dir=out action=allow "
                               "program=\"C:\\Program Files\\WireGuard\\wireguard.exe\"";
    const std::string wg_bundled = kAdd +
                                   "TirnVPN_KillSwitch_AllowWGBundled dir=out action=allow "
                                   "program=\"/opt/tirn/wireguard/wireguard.exe\"";
    auto core_rule = [](const std::string& path) {
        return kAdd + "TirnVPN_KillSwitch_AllowVPNCore dir=out action=allow program=\"" + path +
               "\"";
    };
    ks.arm("");  // no argument: the bundled core
    EXPECT_EQ(rec.runner.take(), concat({arm_prefix(),
                                         {wg_exe, wg_bundled, kAllowIke, kAllowEsp,
                                          core_rule("/opt/tirn/openvpn/vpncore.exe"), kDelServer,
                                          kDelTunnel, kBlockPolicy}}));
    // This path is not in present_files(), yet its rule is expected: a core named by the caller
    // takes the place of the bundled one without having to be found first.
    ks.arm("C:\\Program Files\\OpenVPN\\bin\\openvpn.exe");  // armed again: all steps again
    EXPECT_EQ(rec.runner.take(), concat({arm_prefix(),
                                         {wg_exe, wg_bundled, kAllowIke, kAllowEsp,
                                          core_rule("C:\\Program Files\\OpenVPN\\bin\\openvpn.exe"),
                                          kDelServer, kDelTunnel, kBlockPolicy}}));
}

TEST_F(KillSwitchTest, AllowListWhileOffIsStoredAndAppliedWhenArming) {
    EXPECT_EQ(ks.set_allow_list("203.0.113.7", std::string_view("10.8.0.2")), "OK");
    EXPECT_TRUE(rec.runner.take().empty()) << "off: the firewall is not touched";
    ks.arm("");
    Lines lines = rec.runner.take();
    // Only the end of the sequence depends on the lists: two deletions, the tunnel rule, the
    // server rule, then the policy.
    Lines tail(lines.end() - 5, lines.end());
    EXPECT_EQ(tail, (Lines{kDelServer, kDelTunnel,
                           kAdd + "TirnVPN_KillSwitch_AllowTunnel dir=out action=allow "
                                  "localip=10.8.0.2",
                           kAdd + "TirnVPN_KillSwitch_AllowServer dir=out action=allow "
                                  "remoteip=203.0.113.7",
                           kBlockPolicy}));
}

TEST_F(KillSwitchTest, AllowListWhileArmedReplacesTheRules) {
    ks.set_allow_list("203.0.113.7", std::string_view("10.8.0.2,fd00::2"));
    ks.arm("");
    // Drops the arming lines, so the first case sees only its own.
    rec.runner.take();
    struct Case {
        std::string server;
        // No value leaves the stored tunnel list alone, while an empty string clears it.
        std::optional<std::string> tunnel;
        std::string reply;
        Lines lines;
    };
    // The cases share one armed kill switch, so their order matters: each starts from the lists
    // the previous one left. No policy line is expected, as blocking is already on.
    const Case cases[] = {
        // Only a server list: the stored tunnel list is put back as it was.
        {"198.51.100.1",
         std::nullopt,
         "OK",
         {kDelServer, kDelTunnel,
          kAdd + "TirnVPN_KillSwitch_AllowTunnel dir=out action=allow localip=10.8.0.2,fd00::2",
          kAdd + "TirnVPN_KillSwitch_AllowServer dir=out action=allow remoteip=198.51.100.1"}},
        // A bad list changes nothing at all.
        {"198.51.100.1;calc", std::nullopt, "ERROR: invalid ip list", {}},
        {"198.51.100.1", "10.8.0.2 x", "ERROR: invalid ip list", {}},
        // Both empty: both rules go, none comes back.
        {"", "", "OK", {kDelServer, kDelTunnel}},
    };
    for (const Case& c : cases) {
        std::optional<std::string_view> tunnel;
        if (c.tunnel) tunnel = *c.tunnel;
        EXPECT_EQ(ks.set_allow_list(c.server, tunnel), c.reply) << c.server;
        EXPECT_EQ(rec.runner.take(), c.lines) << c.server;
    }
}

TEST_F(KillSwitchTest, DisarmingTwiceDeletesEverythingAndRestoresTheDefaultPolicy) {
    ks.arm("");
    rec.runner.take();
    ks.disarm();
    EXPECT_EQ(rec.runner.take(), disarm_lines());
    EXPECT_FALSE(ks.armed());
    ks.disarm();
    EXPECT_EQ(rec.runner.take(), disarm_lines());
}

// No `KillSwitch` is built here: the lists set by one request must still be there for the next,
// behind `dispatch`.
TEST(KillSwitchVerbs, RepliesAndLogLinesThroughTheDispatcher) {
    test::Recording rec;
    EXPECT_EQ(dispatch("KILL_SWITCH_SERVER|1.2.3.4|10.8.0.2", Caller::user), "OK");
    EXPECT_EQ(dispatch("KILL_SWITCH_SERVER|1.2.3.4;x", Caller::user), "ERROR: invalid ip list");
    EXPECT_EQ(dispatch("KILL_SWITCH_SERVER", Caller::user), "OK");  // clears the server list
    EXPECT_EQ(dispatch("KILL_SWITCH_ON", Caller::user), "OK");
    Lines lines = rec.runner.take();
    ASSERT_GE(lines.size(), 2u);
    // Just before the policy, where a server rule would stand if the server list had not been
    // cleared.
    EXPECT_EQ(lines[lines.size() - 2],
              kAdd + "TirnVPN_KillSwitch_AllowTunnel dir=out action=allow localip=10.8.0.2")
        << "the tunnel list survived the server-only request";
    EXPECT_EQ(lines.back(), kBlockPolicy);
    EXPECT_EQ(dispatch("KILL_SWITCH_OFF", Caller::user), "OK");
    EXPECT_EQ(dispatch("KILL_SWITCH_OFF", Caller::user), "OK");
    EXPECT_EQ(rec.runner.take(), concat({disarm_lines(), disarm_lines()}));
    // Two empty fields clear both lists, so nothing stored here reaches a later test in the same
    // process.
    EXPECT_EQ(dispatch("KILL_SWITCH_SERVER||", Caller::user), "OK");
}

TEST(Ipv6Verbs, ExactCommandLines) {
    test::Recording rec;
    // Gives the adapter command some output; the expected reply is still a bare OK.
    rec.runner.answers = {{"Disable-NetAdapterBinding", "done"}};
    const std::string del = kDel + "TirnVPN_BlockIPv6";
    // 2000::/3 is the global unicast range, 2000:: to 3fff:ffff:..., so link-local fe80:: and
    // private fd00:: addresses are not blocked.
    const std::string add = kAdd + "TirnVPN_BlockIPv6 dir=out action=block remoteip=2000::/3";
    struct Case {
        std::string request;
        Caller caller;
        std::string reply;
        Lines lines;
    };
    // Disabling IPv6 on an adapter takes an administrator, while enabling it again is open to a
    // user. The name lands inside single quotes in a PowerShell command: spaces and parentheses
    // are accepted, but a quote is refused, also the curly U+2019, which PowerShell treats as one,
    // and so is the wildcard `*`.
    const Case cases[] = {
        {"BLOCK_IPV6_OUT", Caller::user, "OK", {del, add}},
        {"BLOCK_IPV6_OUT", Caller::user, "OK", {del, add}},  // twice: still one rule
        {"UNBLOCK_IPV6_OUT", Caller::user, "OK", {del}},
        {"DISABLE_IPV6_ADAPTER|Ethernet 2",
         Caller::administrator,
         "OK",
         {"powershell -NoProfile -Command \"Disable-NetAdapterBinding -Name 'Ethernet 2' "
          "-ComponentID ms_tcpip6 -ErrorAction SilentlyContinue\""}},
        {"DISABLE_IPV6_ADAPTER|Ethernet", Caller::user, "ERROR|Access denied", {}},
        {"ENABLE_IPV6_ADAPTER|Wi-Fi (5)",
         Caller::user,
         "OK",
         {"powershell -NoProfile -Command \"Enable-NetAdapterBinding -Name 'Wi-Fi (5)' "
          "-ComponentID ms_tcpip6 -ErrorAction SilentlyContinue\""}},
        // Names that could leave the quotes are unrecognised and run nothing.
        {"ENABLE_IPV6_ADAPTER|Eth\xE2\x80\x99; calc",
         Caller::user,
         "ERROR|Unknown command: ENABLE_IPV6_ADAPTER",
         {}},
        {"ENABLE_IPV6_ADAPTER|Eth*",
         Caller::user,
         "ERROR|Unknown command: ENABLE_IPV6_ADAPTER",
         {}},
        {"DISABLE_IPV6_ADAPTER|it's",
         Caller::administrator,
         "ERROR|Unknown command: DISABLE_IPV6_ADAPTER",
         {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dispatch(c.request, c.caller), c.reply) << c.request;
        // Checked for refused requests too: their empty list shows that nothing was run.
        EXPECT_EQ(rec.runner.take(), c.lines) << c.request;
    }
}

}  // namespace
}  // namespace tirn::service
