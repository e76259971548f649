/*
 * Stops IPv6 in two independent ways: a firewall rule that blocks outbound traffic to global
 * addresses on the whole machine, or unbinding the IPv6 protocol from one named adapter. Only
 * adding the firewall rule can report a failure; the other handlers answer OK and at most log what
 * the command printed.
 */
#include "ipv6_block.h"

#include "command_runner.h"
#include "protocol/service_protocol.h"
#include "service_log.h"

namespace tirn::service {

namespace {

constexpr char kDeleteBlock[] = "netsh advfirewall firewall delete rule name=TirnVPN_BlockIPv6";
// 2000::/3 is the global unicast range, so link-local and unique local IPv6 keep working.
constexpr char kAddBlock[] =
    "netsh advfirewall firewall add rule name=TirnVPN_BlockIPv6 dir=out action=block "
    "remoteip=2000::/3";

// The adapter name passed its rule (letters, digits, space, -_.()#), so it
// cannot leave the single quotes it is placed in.
std::string binding_command(std::string_view verb, std::string_view adapter) {
    return "powershell -NoProfile -Command \"" + std::string(verb) + "-NetAdapterBinding -Name '" +
           std::string(adapter) + "' -ComponentID ms_tcpip6 -ErrorAction SilentlyContinue\"";
}

}  // namespace

void delete_ipv6_block() {
    run_hidden(kDeleteBlock);
}

std::string handle_block_ipv6_out(const Args&) {
    // Deleting first keeps repeated requests from piling up rules of the same name.
    run_hidden(kDeleteBlock);  // nothing to delete is fine
    Steps steps;
    if (!steps.run(protocol::step::kFirewallRule, kAddBlock)) {
        log("IPv6 outbound not blocked: the firewall rule could not be added");
        return steps.reply();
    }
    log("IPv6 outbound blocked (firewall)");
    return reply::kOk;
}

std::string handle_unblock_ipv6_out(const Args&) {
    run_hidden(kDeleteBlock);
    log("IPv6 outbound unblocked (firewall)");
    return reply::kOk;
}

std::string handle_disable_ipv6_adapter(const Args& args) {
    std::string adapter(args.get_or(1, ""));
    std::string output;
    // With errors silenced in the command, the captured output serves only the log line.
    run_hidden(binding_command("Disable", adapter), &output, 2048);
    log("IPv6 disabled on adapter: %s (%s)", adapter.c_str(), output.c_str());
    return reply::kOk;
}

std::string handle_enable_ipv6_adapter(const Args& args) {
    std::string adapter(args.get_or(1, ""));
    std::string output;
    // Reverses the Disable call by restoring the same ms_tcpip6 binding.
    run_hidden(binding_command("Enable", adapter), &output, 2048);
    log("IPv6 enabled on adapter: %s (%s)", adapter.c_str(), output.c_str());
    return reply::kOk;
}

}  // namespace tirn::service
