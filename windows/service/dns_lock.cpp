/*
 * Keeps DNS and stray UDP from leaving outside the tunnel, using a name resolution policy rule and
 * Windows Firewall block rules bound to the physical adapters' addresses. Locking reads the
 * adapters, removes what an earlier lock left, adds the rules and flushes the resolver cache;
 * unlocking deletes the rules by name or comment. Two flags in the single DnsLock instance carry
 * the state between requests: one says that something may be in place, the other that everything
 * is.
 */
#include "dns_lock.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "adapters.h"
#include "command_runner.h"
#include "protocol/service_protocol.h"
#include "service_log.h"

namespace tirn::service {

namespace {

constexpr size_t kPhysicalListSize = 3072;
constexpr size_t kTunnelDnsListSize = 1024;
constexpr size_t kPortListSize = 1024;
constexpr unsigned kAlwaysAllowed[] = {500, 4500};

// All public unicast destinations: IPv4 without 0/8, 10/8, 100.64/10, 127/8,
// 169.254/16, 172.16/12 and 192.168/16, plus global IPv6.
constexpr char kPublicRanges[] =
    "1.0.0.0-9.255.255.255,11.0.0.0-100.63.255.255,100.128.0.0-126.255.255.255,"
    "128.0.0.0-169.253.255.255,169.255.0.0-172.15.255.255,172.32.0.0-192.167.255.255,"
    "192.169.0.0-223.255.255.255,2000::/3";

constexpr char kFlush[] = "ipconfig /flushdns";
// The UDP and the TCP rule share this name, so one delete removes both.
constexpr char kDeleteDnsLock[] = "netsh advfirewall firewall delete rule name=TirnVPN_DnsLock";
constexpr char kDeleteLeakLock[] = "netsh advfirewall firewall delete rule name=TirnVPN_LeakLock";
// Filtering on the comment leaves policy rules set by others alone.
constexpr char kPolicyRuleOff[] =
    "powershell -NoProfile -Command \"Get-DnsClientNrptRule | Where-Object Comment -eq 'TirnVPN' "
    "| Remove-DnsClientNrptRule -Force\"";

// A failed adapter query gives an empty string, which lock() treats like having no physical
// address.
std::string physical_addresses(AdapterSource source) {
    auto adapters = source(platform::AdapterQuery::addresses);
    return adapters ? physical_local_addresses(*adapters, kPhysicalListSize) : std::string();
}

std::string tunnel_dns(AdapterSource source) {
    auto adapters = source(platform::AdapterQuery::dns_servers);
    return adapters ? tunnel_dns_servers(*adapters, kTunnelDnsListSize) : std::string();
}

}  // namespace

// With "1194" allowed, ports 500, 1194 and 4500 are open and the result is
// "1-499,501-1193,1195-4499,4501-65535".
std::string blocked_port_list(std::string_view allowed) {
    // Indexed by port number, hence 65536 entries; index 0 is never read.
    std::vector<bool> open(65536, false);
    for (unsigned port : kAlwaysAllowed)
        open[port] = true;
    for (size_t i = 0; i < allowed.size();) {
        if (allowed[i] < '0' || allowed[i] > '9') {
            ++i;
            continue;
        }
        unsigned value = 0;
        // Clamping to 65536 keeps a long digit run from overflowing and leaves it outside the
        // accepted range, so "99999999999" is ignored rather than wrapping to some real port.
        for (; i < allowed.size() && allowed[i] >= '0' && allowed[i] <= '9'; ++i)
            value = std::min(value * 10 + unsigned(allowed[i] - '0'), 65536u);
        if (value >= 1 && value <= 65535) open[value] = true;
    }
    std::string list;
    for (unsigned port = 1; port <= 65535; ++port) {
        if (open[port]) continue;
        unsigned last = port;
        while (last < 65535 && !open[last + 1])
            ++last;
        // The longest run, such as "10000-65535", takes 11 characters and the terminator.
        char run[16];
        if (last == port)
            std::snprintf(run, sizeof run, "%u", port);
        else
            std::snprintf(run, sizeof run, "%u-%u", port, last);
        if (!list.empty()) list += ',';
        list += run;
        // The loop's own increment then moves on to the port after the run.
        port = last;
    }
    return list;
}

std::string DnsLock::lock(std::string_view allowed_ports) {
    using protocol::step::kFirewallRule;
    std::string physical = physical_addresses(adapters_);
    // Adding a firewall rule under an existing name creates a second one, so the earlier set goes
    // first.
    if (applied_) unlock(false);
    // Set before the first step, so that even a half-finished lock is cleaned up by the next call.
    applied_ = true;
    locked_ = false;
    Steps steps;

    std::string servers = tunnel_dns(adapters_);
    if (!servers.empty()) {
        if (steps.run(protocol::step::kDnsPolicyRule,
                      "powershell -NoProfile -Command \"Add-DnsClientNrptRule -Namespace '.' "
                      "-NameServers " +
                          servers + " -Comment 'TirnVPN'\""))
            log("DNS lock: all names -> tunnel DNS %s", servers.c_str());
    } else {
        log("DNS lock: tunnel adapter has no DNS servers; firewall block only");
    }
    // The firewall rules need a localip value, so without one they are left out and the policy
    // rule alone decides the result.
    if (physical.empty()) {
        log("DNS lock: no physical adapter addresses found");
        locked_ = steps.ok();
        return steps.ok() ? reply::kOkNoAdapter : steps.reply();
    }
    // A rule with ports names one protocol, so DNS (53) and DNS over TLS (853) need one rule each
    // for UDP and TCP.
    for (const char* transport : {"udp", "tcp"})
        steps.run(kFirewallRule,
                  "netsh advfirewall firewall add rule name=TirnVPN_DnsLock dir=out action=block "
                  "protocol=" +
                      std::string(transport) + " remoteport=53,853 localip=" + physical);
    std::string blocked = blocked_port_list(allowed_ports);
    if (blocked.size() >= kPortListSize) {
        // Too scattered to name in one rule: fail closed, keeping only the
        // always-allowed ports open rather than leaving a gap in the block.
        log("Leak lock: too many allowed ports; only 500,4500 stay allowed");
        // This gives "1-499,501-4499,4501-65535", which is well under the limit.
        blocked = blocked_port_list("");
    }
    // In Windows Firewall a block rule wins over an allow rule, so the VPN's ports are left out of
    // the blocked list instead of being allowed separately.
    if (steps.run(kFirewallRule,
                  "netsh advfirewall firewall add rule name=TirnVPN_LeakLock dir=out action=block "
                  "protocol=udp remoteport=" +
                      blocked + " localip=" + physical + " remoteip=" + kPublicRanges))
        log("Leak lock: UDP from physical addresses blocked except VPN ports (allowed: "
            "500,4500,%s)",
            std::string(allowed_ports).c_str());
    // Names resolved before the lock would otherwise still be answered from the cache.
    steps.run(protocol::step::kDnsCache, kFlush);
    if (!steps.ok()) {
        log("DNS lock not on: not every part of it could be put in place");
        return steps.reply();
    }
    locked_ = true;
    log("DNS lock on (outside-tunnel DNS blocked from %s)", physical.c_str());
    return reply::kOk;
}

std::string DnsLock::unlock(bool log_it) {
    // A rule that is not there is no failure; a removal that never ran is.
    using protocol::step::kFirewallRule;
    Steps steps;
    steps.run(kFirewallRule, kDeleteDnsLock, Judge::finished);
    steps.run(kFirewallRule, kDeleteLeakLock, Judge::finished);
    steps.run(protocol::step::kDnsPolicyRule, kPolicyRuleOff, Judge::finished);
    // Both flags keep their values on failure, so a later lock() tries the removal again.
    if (!steps.ok()) {
        log("DNS lock not off: not every part of it could be removed");
        return steps.reply();
    }
    locked_ = false;
    applied_ = false;
    if (log_it) log("DNS lock off");
    return reply::kOk;
}

// Built on first use and kept until the process ends. Its flags have no lock of their own;
// requests reach them one at a time under the operations lock.
DnsLock& dns_lock() {
    static DnsLock instance(platform::query_adapters);
    return instance;
}

std::string handle_dns_lock(const Args& args) {
    return dns_lock().lock(args.get_or(1, ""));
}

std::string handle_dns_unlock(const Args&) {
    return dns_lock().unlock(true);
}

}  // namespace tirn::service
