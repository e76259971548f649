// The start-up clean-up and the stop sequence, through a recording runner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatcher.h"
#include "kill_switch.h"
#include "recording_runner.h"
#include "service_host.h"

namespace tirn::service {
namespace {

using Lines = std::vector<std::string>;

const Lines kDeleteIpv6 = {"netsh advfirewall firewall delete rule name=TirnVPN_BlockIPv6"};
// Three commands, not four: the last two literals are adjacent and join into one powershell line.
const Lines kUnlock = {
    "netsh advfirewall firewall delete rule name=TirnVPN_DnsLock",
    "netsh advfirewall firewall delete rule name=TirnVPN_LeakLock",
    "powershell -NoProfile -Command \"Get-DnsClientNrptRule | Where-Object Comment -eq 'TirnVPN' "
    "| Remove-DnsClientNrptRule -Force\""};
const Lines kStopCore = {"taskkill /F /IM vpncore.exe", "route delete 0.0.0.0 mask 128.0.0.0",
                         "route delete 128.0.0.0 mask 128.0.0.0"};
// The adapter name in the two netsh lines is the answer the stop test scripts for Get-NetAdapter,
// so the two have to change together.
const Lines kRestoreDns = {
    "powershell -NoProfile -Command \"Get-NetAdapter | Where-Object { $_.InterfaceDescription "
    "-like '*ovpn-dco*' -or $_.InterfaceDescription -like '*TAP*' } | Select-Object "
    "-ExpandProperty Name\"",
    "netsh interface ip set dns \"OpenVPN TAP-Windows6\" dhcp",
    "netsh interface ipv6 set dnsservers \"OpenVPN TAP-Windows6\" source=dhcp",
    "ipconfig /flushdns"};

Lines concat(std::initializer_list<Lines> parts) {
    Lines out;
    for (const Lines& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds the thirteen commands expected when the kill switch is taken down: twelve rule deletions
// in this order, then the firewall policy that lets outbound traffic through again.
Lines disarm() {
    Lines out;
    for (const char* s :
         {"AllowVPN", "AllowLocal", "AllowDNS", "AllowDHCP", "AllowVPNCore", "AllowWG",
          "AllowWGExe", "AllowWGBundled", "AllowIKE", "AllowESP", "AllowServer", "AllowTunnel"})
        out.push_back(
            std::string("netsh advfirewall firewall delete rule name=TirnVPN_KillSwitch_") + s);
    out.push_back("netsh advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound");
    return out;
}

// Other protections add their own steps to the stop sequence; these must
// appear in this order among them.
::testing::AssertionResult InOrder(const Lines& expected, const Lines& actual) {
    // Index of the next expected line still to be found. It moves on at a match and skips other
    // lines, so expected {a, b} passes against {a, x, b}, but against {b, a} it stops at 1 and
    // reports b as missing.
    size_t at = 0;
    for (const std::string& line : actual)
        if (at < expected.size() && line == expected[at]) ++at;
    if (at == expected.size()) return ::testing::AssertionSuccess();
    std::string all;
    for (const std::string& line : actual)
        all += "\n  " + line;
    return ::testing::AssertionFailure()
           << "missing from here on: " << expected[at] << "\nran:" << all;
}

const Lines kListConnections = {"rasdial"};

TEST(ServiceCleanups, StartupRemovesIpv6BlockAndDnsLockButNotTheKillSwitch) {
    test::Recording rec;
    startup_cleanup();
    // Compares the whole list, unlike InOrder, so one additional command at start-up, such as a
    // kill switch deletion, fails the test.
    EXPECT_EQ(rec.runner.take(), concat({kListConnections, kDeleteIpv6, kUnlock}));
}

// A closed application leaves its IKEv2 connection up, relying on the IPv6
// block: start-up keeps the block while that entry is connected.
TEST(ServiceCleanups, StartupKeepsIpv6BlockWhileTheIkev2ConnectionIsUp) {
    struct Case {
        const char* listed;
        bool kept;
    };
    // The entry name has to fill a line of its own once surrounding blanks are dropped. The German
    // listing shows that the words around it do not matter, and "TirnVPN_IKEv2 (old)" that a
    // longer name starting the same way does not count.
    const Case cases[] = {
        {"Connected to\r\nTirnVPN_IKEv2\r\nCommand completed successfully.\r\n", true},
        {"Verbunden mit\r\n  TirnVPN_IKEv2  \r\nDer Befehl wurde erfolgreich "
         "ausgef\xc3\xbchrt.\r\n",
         true},
        {"Connected to\r\nOffice VPN\r\nCommand completed successfully.\r\n", false},
        {"Connected to\r\nTirnVPN_IKEv2 (old)\r\nCommand completed successfully.\r\n", false},
        {"No connections\r\nCommand completed successfully.\r\n", false},
    };
    for (const Case& c : cases) {
        test::Recording rec;
        rec.runner.answers = {{"rasdial", c.listed}};
        startup_cleanup();
        EXPECT_EQ(rec.runner.take(), c.kept ? concat({kListConnections, kUnlock})
                                            : concat({kListConnections, kDeleteIpv6, kUnlock}))
            << c.listed;
    }
}

TEST(ServiceCleanups, StopSequenceInOrderWithAndWithoutTheKillSwitch) {
    test::Recording rec;
    // The key is only a piece of the powershell line in kRestoreDns. The answer ends in CR LF,
    // while the netsh lines expected afterwards quote the name without it.
    rec.runner.answers = {{"Get-NetAdapter", "OpenVPN TAP-Windows6\r\n"}};
    dispatch("KILL_SWITCH_OFF", Caller::user);
    // Drops the commands run by the switch request itself, so that the next take() holds the
    // teardown's lines alone.
    rec.runner.take();
    teardown_protections();
    Lines ran = rec.runner.take();
    // InOrder tolerates additional lines, so it cannot show that something was left out; the loop
    // below checks separately that no kill switch command ran.
    EXPECT_TRUE(InOrder(concat({kStopCore, kDeleteIpv6, kUnlock, kRestoreDns}), ran));
    for (const std::string& line : ran)
        EXPECT_EQ(line.find("KillSwitch"), std::string::npos)
            << "kill switch off: its rules and the policy are not touched";

    dispatch("KILL_SWITCH_ON", Caller::user);
    rec.runner.take();
    teardown_protections();
    // With the switch on, the disarm lines are expected after the core has been stopped and before
    // the other protections are lifted.
    EXPECT_TRUE(InOrder(concat({kStopCore, disarm(), kDeleteIpv6, kUnlock, kRestoreDns}),
                        rec.runner.take()));
    EXPECT_FALSE(kill_switch().armed());
}

}  // namespace
}  // namespace tirn::service
