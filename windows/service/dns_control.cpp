/*
 * Points an adapter at fixed DNS servers or hands it back to DHCP by running netsh, and flushes
 * the resolver cache after each change so that old answers are not reused. Setting DNS parses the
 * list into four servers, always complete because defaults fill the gaps, and reports a failed
 * step to the client. Restoring is best effort: the results of its commands are ignored and the
 * reply is OK.
 */
#include "dns_control.h"

#include "command_runner.h"
#include "protocol/service_protocol.h"
#include "service_log.h"

namespace tirn::service {

namespace {

constexpr size_t kMaxListChars = 511;
constexpr size_t kMaxIpv4Chars = 63;
constexpr size_t kMaxIpv6Chars = 127;

constexpr char kFlush[] = "ipconfig /flushdns";
constexpr char kOpenVpnAdapters[] =
    "powershell -NoProfile -Command \"Get-NetAdapter | Where-Object { $_.InterfaceDescription "
    "-like '*ovpn-dco*' -or $_.InterfaceDescription -like '*TAP*' } | Select-Object "
    "-ExpandProperty Name\"";

std::string_view trim_entry(std::string_view entry) {
    while (!entry.empty() && entry.front() == ' ')
        entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\r' || entry.back() == '\n'))
        entry.remove_suffix(1);
    return entry;
}

// Caller-given adapter names passed their rule, so they cannot leave the
// double quotes; the OpenVPN adapters' names come from Windows itself.
void restore_adapter(std::string_view adapter) {
    std::string name(adapter);
    run_hidden("netsh interface ip set dns \"" + name + "\" dhcp");
    run_hidden("netsh interface ipv6 set dnsservers \"" + name + "\" source=dhcp");
}

}  // namespace

DnsServers parse_dns_servers(std::string_view list) {
    list = list.substr(0, kMaxListChars);
    DnsServers servers;
    int ipv4_seen = 0, ipv6_seen = 0;
    size_t start = 0;
    // The last entry sets start to size + 1, which ends the loop; start equal to size is still a
    // valid, empty entry.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view entry = trim_entry(list.substr(start, comma - start));
        start = comma + 1;
        // Skipped before counting, so a doubled or trailing comma does not use up a server slot.
        if (entry.empty()) continue;
        if (entry.find(':') != std::string_view::npos) {
            std::string value(entry.substr(0, kMaxIpv6Chars));
            if (ipv6_seen == 0) servers.ipv6_first = value;
            if (ipv6_seen == 1) servers.ipv6_second = value;
            // Counting goes on past two, so third and later entries match neither slot and are
            // dropped.
            ++ipv6_seen;
        } else {
            std::string value(entry.substr(0, kMaxIpv4Chars));
            if (ipv4_seen == 0) servers.ipv4_first = value;
            if (ipv4_seen == 1) servers.ipv4_second = value;
            ++ipv4_seen;
        }
    }
    return servers;
}

void restore_openvpn_adapters_dns() {
    std::string output;
    run_hidden(kOpenVpnAdapters, &output, 4096);
    size_t start = 0;
    while (start < output.size()) {
        // Stops at either character, so a CRLF pair yields an extra empty line, which the check
        // below skips.
        size_t end = output.find_first_of("\r\n", start);
        if (end == std::string::npos) end = output.size();
        std::string_view line = std::string_view(output).substr(start, end - start);
        start = end + 1;
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        if (!line.empty()) restore_adapter(line);
    }
    // One flush after the loop serves all the adapters.
    run_hidden(kFlush);
    log("DNS restored");
}

std::string handle_set_dns(const Args& args) {
    using protocol::step::kDnsServers;
    std::string adapter(args.get_or(1, ""));
    std::string_view list = args.get_or(2, "");
    DnsServers servers = parse_dns_servers(list);
    Steps steps;
    // "static" replaces the adapter's whole server list, so it has to come before the "add" that
    // puts the second server at index 2; the other way round the second would be wiped.
    // validate=no keeps netsh from probing the server, which may not be reachable yet. The IPv6
    // pair follows the same order.
    steps.run(kDnsServers, "netsh interface ip set dns \"" + adapter + "\" static " +
                               servers.ipv4_first + " validate=no");
    steps.run(kDnsServers, "netsh interface ip add dns \"" + adapter + "\" " + servers.ipv4_second +
                               " index=2 validate=no");
    steps.run(kDnsServers, "netsh interface ipv6 set dnsservers \"" + adapter + "\" static " +
                               servers.ipv6_first + " validate=no");
    steps.run(kDnsServers, "netsh interface ipv6 add dnsservers \"" + adapter + "\" " +
                               servers.ipv6_second + " index=2 validate=no");
    steps.run(protocol::step::kDnsCache, kFlush);
    if (!steps.ok()) {
        log("DNS not set on %s", adapter.c_str());
        return steps.reply();
    }
    log("DNS set on %s: %s", adapter.c_str(), std::string(list).c_str());
    return reply::kOk;
}

std::string handle_restore_dns(const Args&) {
    restore_openvpn_adapters_dns();
    return reply::kOk;
}

std::string handle_restore_dns_adapter(const Args& args) {
    std::string adapter(args.get_or(1, ""));
    restore_adapter(adapter);
    run_hidden(kFlush);
    log("DNS restored on adapter: %s", adapter.c_str());
    return reply::kOk;
}

std::string handle_flush_dns(const Args&) {
    Steps steps;
    // The flush is this request's whole job, so unlike the restore handlers it reports a failure.
    if (!steps.run(protocol::step::kDnsCache, kFlush)) return steps.reply();
    log("DNS cache flushed");
    return reply::kOk;
}

}  // namespace tirn::service
