// The firewall kill switch's fixed allow rules and policies, as netsh takes
// them: the service arms them through the pipe, and the application writes
// the same lines into the fall-back scripts (ks_on.cmd, ks_off.cmd) that run
// when the service does not answer.
#pragma once

namespace tirn::protocol::kill_switch {

inline constexpr char kRulePrefix[] = "TirnVPN_KillSwitch_";
inline constexpr char kAddRule[] = "netsh advfirewall firewall add rule name=";
inline constexpr char kDeleteRule[] = "netsh advfirewall firewall delete rule name=";

struct Rule {
    const char* name;  // after kRulePrefix
    const char* body;  // after "add rule name=<full name> "
};

// What every tunnel needs to come up at all, in the order they are added.
inline constexpr Rule kBaseRules[] = {
    {"AllowVPN",
     "dir=out action=allow interface=any remoteip=10.0.0.0/8,172.16.0.0/12,192.168.0.0/16"},
    {"AllowLocal", "dir=out action=allow remoteip=localsubnet"},
    {"AllowDNS", "dir=out action=allow protocol=udp remoteport=53"},
    {"AllowDHCP", "dir=out action=allow protocol=udp localport=68 remoteport=67"},
    {"AllowWG", "dir=out action=allow protocol=udp remoteport=51820"},
};

// A program rule: followed by the program's path in double quotes.
inline constexpr char kProgramRuleBody[] = "dir=out action=allow program=";
inline constexpr char kAllowWireGuardProgram[] = "AllowWGExe";
inline constexpr char kAllowVpnCore[] = "AllowVPNCore";

inline constexpr char kPolicyBlock[] =
    "netsh advfirewall set allprofiles firewallpolicy blockinbound,blockoutbound";
inline constexpr char kPolicyAllow[] =
    "netsh advfirewall set allprofiles firewallpolicy blockinbound,allowoutbound";

}  // namespace tirn::protocol::kill_switch
