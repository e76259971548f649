/*
 * Turns the kill switch on and off through a series of netsh commands, with a Steps object
 * gathering the results that decide the reply. Arming removes old rules, adds the fixed, program
 * and list rules, and sets the block policy last; disarming removes the rules and then restores
 * the default policy. The server and tunnel lists may be stored at any time, but reach the
 * firewall only when arm runs or while armed_ is set. The marker file carries an unfinished arming
 * over to the next start of the service.
 */
#include "kill_switch.h"

#include <cstdio>

#include "arg_rules.h"
#include "command_runner.h"
#include "platform/folders.h"
#include "platform/private_files.h"
#include "protocol/service_protocol.h"
#include "service_log.h"

namespace tirn::service {

namespace {

constexpr char kInstalledWireGuard[] = "C:\\Program Files\\WireGuard\\wireguard.exe";
constexpr char kBundledWireGuard[] = "wireguard\\wireguard.exe";
constexpr char kBundledCore[] = "openvpn\\vpncore.exe";

// Rules removed before arming, in order (AllowTunnel goes with the allow-list).
constexpr const char* kArmDeletes[] = {
    "AllowVPN",   "AllowLocal",     "AllowDNS", "AllowDHCP", "AllowVPNCore", "AllowWG",
    "AllowWGExe", "AllowWGBundled", "AllowIKE", "AllowESP",  "AllowServer",
};
// Every kill-switch rule, in the order disarming removes them.
constexpr const char* kAllRules[] = {
    "AllowVPN",   "AllowLocal",     "AllowDNS", "AllowDHCP", "AllowVPNCore", "AllowWG",
    "AllowWGExe", "AllowWGBundled", "AllowIKE", "AllowESP",  "AllowServer",  "AllowTunnel",
};

// The fixed allow rules: what every tunnel needs to come up at all.
constexpr const char* kBaseRules[] = {
    "TirnVPN_KillSwitch_AllowVPN dir=out action=allow interface=any "
    "remoteip=10.0.0.0/8,172.16.0.0/12,192.168.0.0/16",
    "TirnVPN_KillSwitch_AllowLocal dir=out action=allow remoteip=localsubnet",
    "TirnVPN_KillSwitch_AllowDNS dir=out action=allow protocol=udp remoteport=53",
    "TirnVPN_KillSwitch_AllowDHCP dir=out action=allow protocol=udp localport=68 remoteport=67",
    "TirnVPN_KillSwitch_AllowWG dir=out action=allow protocol=udp remoteport=51820",
};
// ESP is IP protocol 50 and has no ports, so it needs a rule by protocol number beside the UDP one
// for IKE.
constexpr const char* kIpsecRules[] = {
    "TirnVPN_KillSwitch_AllowIKE dir=out action=allow protocol=udp remoteport=500,4500",
    "TirnVPN_KillSwitch_AllowESP dir=out action=allow protocol=50",
};

// The default action applies only to traffic no rule matches, so the allow rules still let theirs
// through.
constexpr char kPolicyBlock[] =
    "netsh advfirewall set allprofiles firewallpolicy blockinbound,blockoutbound";
constexpr char kPolicyDefault[] =
    "netsh advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound";

constexpr char kMarkerFolder[] = "state";
constexpr char kMarkerFile[] = "killswitch.arming";

// A rule that is not there is no failure: deletions are not judged.
void delete_rule(std::string_view suffix) {
    // netsh adds a second rule under a name already in use instead of replacing the first, and a
    // delete by name removes them all. Deleting before adding therefore keeps repeated arming from
    // piling up duplicates.
    run_hidden("netsh advfirewall firewall delete rule name=TirnVPN_KillSwitch_" +
               std::string(suffix));
}

void add_rule(Steps& steps, std::string_view body) {
    steps.run(protocol::step::kFirewallRule,
              "netsh advfirewall firewall add rule name=" + std::string(body));
}

void add_program_rule(Steps& steps, std::string_view suffix, std::string_view program) {
    add_rule(steps, "TirnVPN_KillSwitch_" + std::string(suffix) +
                        " dir=out action=allow program=\"" + std::string(program) + "\"");
}

std::optional<std::string> private_marker() {
    unsigned long error = 0;
    auto folder = platform::private_folder(kMarkerFolder, &error);
    if (!folder) return std::nullopt;
    return platform::join_path(*folder, kMarkerFile);
}

// The pointer may point into `list`, so use it before the string changes.
const char* or_none(const std::string& list) {
    return list.empty() ? "(none)" : list.c_str();
}

}  // namespace

std::optional<std::string> KillSwitch::marker() const {
    return places_.arming_marker ? places_.arming_marker() : std::nullopt;
}

std::string KillSwitch::arm(std::string_view core) {
    // The marker only matters if this process ends before the policy is set;
    // arming goes on without it rather than leave the machine unprotected.
    std::optional<std::string> mark = marker();
    // Having no marker function is a valid setup and logs nothing; a function that yields no path,
    // or a failed write, is logged.
    if (places_.arming_marker && (!mark || platform::write_private_file(*mark, "arming\n") != 0))
        log("Kill switch: the arming marker cannot be written");

    Steps steps;
    for (const char* suffix : kArmDeletes)
        delete_rule(suffix);
    for (const char* rule : kBaseRules)
        add_rule(steps, rule);
    if (places_.exists(kInstalledWireGuard))
        add_program_rule(steps, "AllowWGExe", kInstalledWireGuard);
    std::string local_core;
    if (!places_.service_folder.empty()) {
        std::string bundled = platform::join_path(places_.service_folder, kBundledWireGuard);
        if (places_.exists(bundled)) add_program_rule(steps, "AllowWGBundled", bundled);
        std::string core_path = platform::join_path(places_.service_folder, kBundledCore);
        if (places_.exists(core_path)) local_core = core_path;
    }
    for (const char* rule : kIpsecRules)
        add_rule(steps, rule);
    // The caller's program wins over the bundled one and is not checked for existence. With
    // neither, no AllowVPNCore rule is added, and that alone does not fail the arming.
    if (!core.empty())
        add_program_rule(steps, "AllowVPNCore", core);
    else if (!local_core.empty())
        add_program_rule(steps, "AllowVPNCore", local_core);
    // Comes before the policy, so that on a first arming the server and tunnel rules already stand
    // when blocking begins.
    apply_allow_list(steps);
    // Set whatever happened above: a failed allow rule narrows what may pass,
    // it never leaves outbound traffic open.
    bool blocked = steps.run(protocol::step::kFirewallPolicy, kPolicyBlock);
    // Depends on the policy step alone: if a DNS rule fails but the policy is set, the marker goes
    // although the reply is an error.
    if (blocked && mark) platform::delete_file(*mark);
    if (!steps.ok()) {
        log(blocked ? "Kill switch not enabled: outbound traffic is blocked, but not every allow "
                      "rule is in place"
                    : "Kill switch not enabled: the block policy could not be set");
        return steps.reply();
    }
    armed_ = true;
    log("Kill switch enabled");
    return reply::kOk;
}

// Does not look at armed_, so it also clears rules and a policy left by an earlier process. The
// rules go before the policy: if restoring the default fails, a block policy in force stays, now
// without its allow rules. The stored lists are kept for the next arming.
std::string KillSwitch::disarm() {
    // Switched off on purpose: an arming marker must not block again at the
    // next start.
    if (std::optional<std::string> mark = marker()) platform::delete_file(*mark);
    for (const char* suffix : kAllRules)
        delete_rule(suffix);
    Steps steps;
    if (!steps.run(protocol::step::kFirewallPolicy, kPolicyDefault)) {
        log("Kill switch not disabled: the default firewall policy could not be set");
        return steps.reply();
    }
    armed_ = false;
    log("Kill switch disabled");
    return reply::kOk;
}

// Sets only the policy: it adds no rules and leaves armed_ false, so a later set_allow_list just
// stores its lists. If the policy fails, the marker stays and the next start tries again.
void KillSwitch::block_after_interrupted_arming() {
    std::optional<std::string> mark = marker();
    if (!mark || !platform::file_exists(*mark)) return;
    log("Kill switch arming was interrupted: outbound traffic is blocked until KILL_SWITCH_OFF");
    Steps steps;
    if (steps.run(protocol::step::kFirewallPolicy, kPolicyBlock)) platform::delete_file(*mark);
}

// Both rules are deleted even when their list is empty, which is how clearing a list withdraws its
// rule. The tunnel list matches the local address traffic leaves from, the server list its
// destination.
void KillSwitch::apply_allow_list(Steps& steps) {
    delete_rule("AllowServer");
    delete_rule("AllowTunnel");
    if (!tunnel_list_.empty())
        add_rule(steps,
                 "TirnVPN_KillSwitch_AllowTunnel dir=out action=allow localip=" + tunnel_list_);
    if (!server_list_.empty())
        add_rule(steps,
                 "TirnVPN_KillSwitch_AllowServer dir=out action=allow remoteip=" + server_list_);
}

std::string KillSwitch::set_allow_list(std::string_view server,
                                       std::optional<std::string_view> tunnel) {
    auto valid = [](std::string_view list) {
        return list.empty() || passes(ArgRule::address_list, list);
    };
    // Both lists are checked before either is stored, since they later become part of a netsh
    // command line. An empty list is valid and clears the stored one.
    if (!valid(server) || (tunnel && !valid(*tunnel))) return protocol::reply::kInvalidIpList;
    server_list_ = std::string(server);
    if (tunnel) tunnel_list_ = std::string(*tunnel);
    Steps steps;
    if (armed_) apply_allow_list(steps);
    log("Kill switch allow-list: server=%s tunnel=%s", or_none(server_list_),
        or_none(tunnel_list_));
    return steps.reply();
}

KillSwitch& kill_switch() {
    static KillSwitch instance({platform::service_folder(), platform::file_exists, private_marker});
    return instance;
}

std::string handle_kill_switch_on(const Args& args) {
    return kill_switch().arm(args.get_or(1, ""));
}

// A missing first argument counts as an empty server list and so clears the stored one.
std::string handle_kill_switch_server(const Args& args) {
    return kill_switch().set_allow_list(args.get_or(1, ""), args.get(2));
}

std::string handle_kill_switch_off(const Args&) {
    return kill_switch().disarm();
}

}  // namespace tirn::service
