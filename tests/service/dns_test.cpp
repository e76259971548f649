/*
 * Checks the exact command lines that the DNS verbs and the DNS lock produce, using a recorder
 * that collects them and supplies canned tool output. Verbs go through the dispatcher, while most
 * lock tests build their own DnsLock on a fake adapter table. Taking the recorded lines also
 * empties the recorder, so each step must take its lines before the next one starts. Order counts
 * in these comparisons, because whole lists are compared.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dispatcher.h"
#include "dns_control.h"
#include "dns_lock.h"
#include "recording_runner.h"
#include "service_log.h"

namespace tirn::service {
namespace {

using Lines = std::vector<std::string>;

std::string log_text() {
    std::ifstream in(log_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Ports 500 and 4500 stay open whatever the caller allows, and the rest of 1 to 65535 is given as
// the gaps between allowed ports. For "3,5" the gaps are 1-2, then 4 alone, then 6-499, and so on.
TEST(BlockedPortList, NamesEveryPortButTheAllowedOnes) {
    struct Case {
        const char* allowed;
        const char* blocked;
    };
    // The edges matter here: allowing 1 and 65535 leaves no empty range at either end, and 499 and
    // 501 join 500 into one gap. A number too long for an integer is ignored like 70000 and must
    // not wrap round to a valid port.
    const Case cases[] = {
        {"", "1-499,501-4499,4501-65535"},
        {"51820", "1-499,501-4499,4501-51819,51821-65535"},
        {"1194,51820,500", "1-499,501-1193,1195-4499,4501-51819,51821-65535"},
        {"0,70000", "1-499,501-4499,4501-65535"},  // out of range
        {"99999999999999999999", "1-499,501-4499,4501-65535"},
        {"1,65535", "2-499,501-4499,4501-65534"},
        {"499,501", "1-498,502-4499,4501-65535"},
        {"3,5", "1-2,4,6-499,501-4499,4501-65535"},                 // single ports stand alone
        {"53;x1194", "1-52,54-499,501-1193,1195-4499,4501-65535"},  // other characters separate
    };
    for (const Case& c : cases)
        EXPECT_EQ(blocked_port_list(c.allowed), c.blocked) << c.allowed;
}

TEST(ParseDnsServers, FirstTwoOfEachFamilyAndDefaults) {
    struct Case {
        const char* list;
        DnsServers expected;
    };
    // An expected value of {} means the defaults DnsServers itself carries. The "::1" row shows
    // that blanks are trimmed and that the families may come in any order.
    const Case cases[] = {
        {"10.8.0.1, fd00::53", {"10.8.0.1", "1.0.0.1", "fd00::53", "2606:4700:4700::1001"}},
        {"", {}},
        {"1.1.1.2,1.1.1.3,1.1.1.4",
         {"1.1.1.2", "1.1.1.3", "2606:4700:4700::1111", "2606:4700:4700::1001"}},
        {" ::1 ,  ::2  , ::3,9.9.9.9 ", {"9.9.9.9", "1.0.0.1", "::1", "::2"}},
        {",,,", {}},
    };
    for (const Case& c : cases) {
        DnsServers got = parse_dns_servers(c.list);
        EXPECT_EQ(got.ipv4_first, c.expected.ipv4_first) << c.list;
        EXPECT_EQ(got.ipv4_second, c.expected.ipv4_second) << c.list;
        EXPECT_EQ(got.ipv6_first, c.expected.ipv6_first) << c.list;
        EXPECT_EQ(got.ipv6_second, c.expected.ipv6_second) << c.list;
    }
    // Long values are cut: 63 characters for IPv4, 127 for IPv6.
    EXPECT_EQ(parse_dns_servers(std::string(80, '1')).ipv4_first, std::string(63, '1'));
    // A run of colons is no valid address but still lands in the IPv6 place, so this step sorts by
    // form and does not validate.
    EXPECT_EQ(parse_dns_servers(std::string(140, ':')).ipv6_first, std::string(127, ':'));
}

TEST(DnsVerbs, ExactCommandLines) {
    test::Recording rec;
    // The canned answer has an indented name and an empty line. RESTORE_DNS must trim the first
    // and skip the second, or the commands would name a wrong or empty adapter.
    rec.runner.answers = {
        {"Get-NetAdapter", "OpenVPN Data Channel Offload\r\n  Ethernet 3\r\n\r\n"}};
    const std::string flush = "ipconfig /flushdns";
    struct Case {
        std::string request;
        Caller caller;
        std::string reply;
        Lines lines;
    };
    // Refused requests expect no lines at all, so a verb that started a tool before checking its
    // caller or arguments would fail. In the first case each family gets one server from the
    // request and its second default at index 2. The flush comes last, after the servers have
    // changed.
    const Case cases[] = {
        {"SET_DNS|Ethernet|10.8.0.1, fd00::53",
         Caller::administrator,
         "OK",
         {"netsh interface ip set dns \"Ethernet\" static 10.8.0.1 validate=no",
          "netsh interface ip add dns \"Ethernet\" 1.0.0.1 index=2 validate=no",
          "netsh interface ipv6 set dnsservers \"Ethernet\" static fd00::53 validate=no",
          "netsh interface ipv6 add dnsservers \"Ethernet\" 2606:4700:4700::1001 index=2 "
          "validate=no",
          flush}},
        {"SET_DNS|Ethernet|10.8.0.1", Caller::user, "ERROR|Access denied", {}},
        {"SET_DNS|Ethernet", Caller::administrator, "ERROR|Unknown command: SET_DNS", {}},
        {"SET_DNS|Ethernet|1.1.1.1;calc",
         Caller::administrator,
         "ERROR|Unknown command: SET_DNS",
         {}},
        {"RESTORE_DNS_ADAPTER|Ethernet 2",
         Caller::administrator,
         "OK",
         {"netsh interface ip set dns \"Ethernet 2\" dhcp",
          "netsh interface ipv6 set dnsservers \"Ethernet 2\" source=dhcp", flush}},
        {"RESTORE_DNS_ADAPTER|Eth\"ernet",
         Caller::administrator,
         "ERROR|Unknown command: RESTORE_DNS_ADAPTER",
         {}},
        {"RESTORE_DNS",
         Caller::administrator,
         "OK",
         {"powershell -NoProfile -Command \"Get-NetAdapter | Where-Object { "
          "$_.InterfaceDescription -like '*ovpn-dco*' -or $_.InterfaceDescription -like '*TAP*' } "
          "| Select-Object -ExpandProperty Name\"",
          "netsh interface ip set dns \"OpenVPN Data Channel Offload\" dhcp",
          "netsh interface ipv6 set dnsservers \"OpenVPN Data Channel Offload\" source=dhcp",
          "netsh interface ip set dns \"Ethernet 3\" dhcp",
          "netsh interface ipv6 set dnsservers \"Ethernet 3\" source=dhcp", flush}},
        {"FLUSH_DNS", Caller::user, "OK", {flush}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dispatch(c.request, c.caller), c.reply) << c.request;
        // Taken after refusals too, which both proves that nothing ran and clears the recorder for
        // the next case.
        EXPECT_EQ(rec.runner.take(), c.lines) << c.request;
    }
    // The first line logs the server list as requested, without the defaults that were filled in.
    std::string log = log_text();
    for (const char* line :
         {"] DNS set on Ethernet: 10.8.0.1, fd00::53\n", "] DNS restored on adapter: Ethernet 2\n",
          "] DNS restored\n", "] DNS cache flushed\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// Adapter tables the DNS lock reads instead of the machine's.
std::vector<AdapterRecord>& fake_adapters() {
    // One table shared by all tests in this program, so each lock test assigns it before locking.
    static std::vector<AdapterRecord> adapters;
    return adapters;
}
std::optional<std::vector<AdapterRecord>> fake_source(platform::AdapterQuery) {
    // Returns a copy of the table as it is now, so a test can change the adapters between two
    // calls on the same lock.
    return fake_adapters();
}

// An adapter that is up, has a gateway and has its own address, from which the lock takes the
// localip of its block rules.
AdapterRecord physical(const char* ip) {
    AdapterRecord a;
    a.friendly_name = "Ethernet";
    a.up = true;
    a.has_gateway = true;
    IpAddress address;
    // The result of parsing is not checked, so callers must pass a valid address.
    IpAddress::parse(ip, address);
    a.unicast.push_back({address, 24});
    return a;
}

// This adapter only supplies the DNS server for the policy rule. It has no unicast address or
// gateway, so it adds no localip to the firewall rules.
AdapterRecord tunnel(const char* dns) {
    AdapterRecord a;
    a.if_type = if_type::prop_virtual;
    a.friendly_name = "OpenVPN Data Channel Offload";
    a.up = true;
    IpAddress address;
    IpAddress::parse(dns, address);
    a.dns_servers.push_back(address);
    return a;
}

const std::string kUnlock[] = {
    "netsh advfirewall firewall delete rule name=TirnVPN_DnsLock",
    "netsh advfirewall firewall delete rule name=TirnVPN_LeakLock",
    "powershell -NoProfile -Command \"Get-DnsClientNrptRule | Where-Object Comment -eq 'TirnVPN' "
    "| Remove-DnsClientNrptRule -Force\"",
};
const std::string kRanges =
    "1.0.0.0-9.255.255.255,11.0.0.0-100.63.255.255,100.128.0.0-126.255.255.255,"
    "128.0.0.0-169.253.255.255,169.255.0.0-172.15.255.255,172.32.0.0-192.167.255.255,"
    "192.169.0.0-223.255.255.255,2000::/3";

Lines lock_lines(const std::string& blocked) {
    return {
        "powershell -NoProfile -Command \"Add-DnsClientNrptRule -Namespace '.' -NameServers "
        "'10.8.0.1' -Comment 'TirnVPN'\"",
        "netsh advfirewall firewall add rule name=TirnVPN_DnsLock dir=out action=block "
        "protocol=udp remoteport=53,853 localip=192.168.1.10",
        "netsh advfirewall firewall add rule name=TirnVPN_DnsLock dir=out action=block "
        "protocol=tcp remoteport=53,853 localip=192.168.1.10",
        "netsh advfirewall firewall add rule name=TirnVPN_LeakLock dir=out action=block "
        "protocol=udp remoteport=" +
            blocked + " localip=192.168.1.10 remoteip=" + kRanges,
        "ipconfig /flushdns",
    };
}

TEST(DnsLockTest, LockTwiceUnlocksFirstAndLogs) {
    test::Recording rec;
    fake_adapters() = {physical("192.168.1.10"), tunnel("10.8.0.1")};
    DnsLock lock(fake_source);
    EXPECT_EQ(lock.lock("1194,51820,500"), "OK");
    // No removal comes first, because this lock was not on yet. Allowing 500 again changes
    // nothing, as it is open anyway.
    EXPECT_EQ(rec.runner.take(), lock_lines("1-499,501-1193,1195-4499,4501-51819,51821-65535"));
    EXPECT_TRUE(lock.locked());
    EXPECT_EQ(lock.lock(""), "OK");
    Lines again = rec.runner.take();
    Lines expected(std::begin(kUnlock), std::end(kUnlock));
    for (const std::string& l : lock_lines("1-499,501-4499,4501-65535"))
        expected.push_back(l);
    // Locking again removes the old rules before adding new ones; otherwise the earlier leak rule
    // would stay beside the new one with its old port list.
    EXPECT_EQ(again, expected);
    lock.unlock(true);
    EXPECT_EQ(rec.runner.take(), Lines(std::begin(kUnlock), std::end(kUnlock)));
    EXPECT_FALSE(lock.locked());
    // The log repeats the caller's list as text after "500,4500,", so 500 shows up twice in the
    // first line and an empty list leaves a trailing comma.
    std::string log = log_text();
    for (const char* line :
         {"] DNS lock: all names -> tunnel DNS '10.8.0.1'\n",
          "] Leak lock: UDP from physical addresses blocked except VPN ports (allowed: "
          "500,4500,1194,51820,500)\n",
          "] Leak lock: UDP from physical addresses blocked except VPN ports (allowed: "
          "500,4500,)\n",
          "] DNS lock on (outside-tunnel DNS blocked from 192.168.1.10)\n", "] DNS lock off\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// With no address to block from, only the policy rule is added, which is element 0 of the usual
// lines, and no flush follows.
TEST(DnsLockTest, NoPhysicalAddressRepliesOkNoneAfterThePolicyRule) {
    test::Recording rec;
    fake_adapters() = {tunnel("10.8.0.1")};
    DnsLock lock(fake_source);
    EXPECT_EQ(lock.lock(""), "OK|none");
    EXPECT_EQ(rec.runner.take(), Lines{lock_lines("")[0]});
    // The lock counts as on even after "OK|none", since the policy rule is in place and has to be
    // removed later. The next call shows this by running the removals.
    EXPECT_TRUE(lock.locked());
    fake_adapters() = {};
    EXPECT_EQ(lock.lock(""), "OK|none");
    EXPECT_EQ(rec.runner.take(), Lines(std::begin(kUnlock), std::end(kUnlock)))
        << "no tunnel DNS either: only the unlock of the earlier lock";
    EXPECT_NE(
        log_text().find("] DNS lock: tunnel adapter has no DNS servers; firewall block only\n"),
        std::string::npos);
    EXPECT_NE(log_text().find("] DNS lock: no physical adapter addresses found\n"),
              std::string::npos);
}

TEST(DnsLockTest, TooManyAllowedPortsFailClosed) {
    test::Recording rec;
    fake_adapters() = {physical("192.168.1.10")};
    DnsLock lock(fake_source);
    std::string ports;
    // Makes 200 separate ports, 10000 to 10398 in steps of 2, each of which would split the
    // blocked list once more.
    for (int p = 10000; p < 10400; p += 2)
        ports += std::to_string(p) + ",";
    EXPECT_EQ(lock.lock(ports), "OK");
    Lines lines = rec.runner.take();
    // Without a tunnel adapter there is no policy rule, leaving two DNS block rules, the leak rule
    // at index 2 and the flush.
    ASSERT_EQ(lines.size(), 4u);
    // None of the 200 ports is left open: the list is the one an empty argument gives, so too long
    // a list blocks more and not less.
    EXPECT_NE(lines[2].find("remoteport=1-499,501-4499,4501-65535 localip="), std::string::npos);
}

// Goes through the dispatcher, whose rule rejects the whole argument, so 1194 is not opened. Given
// straight to blocked_port_list, a semicolon would only separate numbers.
TEST(DnsLockTest, PortArgumentWithOtherCharactersIsTakenAsEmpty) {
    test::Recording rec;
    EXPECT_EQ(dispatch("DNS_UNLOCK", Caller::user), "OK");
    // Discards the lines of the unlock above, which clears any lock left from before so that the
    // next lines belong to DNS_LOCK alone.
    rec.runner.take();
    std::string reply = dispatch("DNS_LOCK|1194;calc", Caller::user);
    Lines lines = rec.runner.take();
    if (reply == "OK") {  // only when this machine has a physical address
        ASSERT_GE(lines.size(), 2u);
        // Counted from the end, because the policy rule at the front depends on the machine's
        // adapters; the leak rule comes just before the flush.
        EXPECT_NE(lines[lines.size() - 2].find("remoteport=1-499,501-4499,4501-65535 localip="),
                  std::string::npos);
    } else {
        EXPECT_EQ(reply, "OK|none");
    }
    // Switches the service's own lock off again while the recorder is still in place, so later
    // tests do not start locked.
    dispatch("DNS_UNLOCK", Caller::user);
}

}  // namespace
}  // namespace tirn::service
