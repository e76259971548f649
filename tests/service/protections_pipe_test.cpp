// The real service program with the Windows tool shims first on its PATH,
// driven over its real socket: every verb of the protections and launchers,
// checked against the shim log. The service runs from a folder of its own
// (a copy of the program with openvpn/vpncore.exe beside it) and, as root,
// in a network namespace of its own with one made-up physical adapter, so
// the adapter lists are the test's and nothing outside the test changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shimmed_service.h"
#include "wait_until.h"

namespace {

using tirn::test::Lines;
using tirn::test::ShimmedService;

using namespace std::chrono_literals;

// One shim log line, as the shim writes it.
std::string call(const std::string& tool, std::initializer_list<std::string> argv) {
    return tirn::test::shim_call(tool, Lines(argv));
}

std::string netsh_fw(std::initializer_list<std::string> rest) {
    Lines argv = {"advfirewall", "firewall"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return tirn::test::shim_call("netsh", argv);
}

// netsh deletes by name, so one such call removes every rule that shares the name.
std::string del(const std::string& rule) {
    return netsh_fw({"delete", "rule", "name=" + rule});
}

// One service process serves the whole suite, so the kill switch state, the stored lists and the
// log carry over from one test to the next. A test must not count on a fresh service.
class ProtectionsPipe : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        service_ = new ShimmedService();
        ASSERT_TRUE(service_->wait_until_serving());
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    // Empties the shim log, so that calls left by an earlier test are not counted in the first
    // case of this one.
    void SetUp() override { service_->take_calls(); }
    struct Case {
        std::string request;
        std::string reply;
        // The exact shim lines in their order; an empty list means that no tool may run.
        Lines calls;
    };
    // Cases run in order against the same service, and later ones build on the state that earlier
    // ones left. The calls are taken right after the reply, which suits tools that have finished
    // by then. The VPN core may log its call later, so its test polls instead.
    static void expect_cases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            EXPECT_EQ(service_->send(c.request), std::optional<std::string>(c.reply)) << c.request;
            EXPECT_EQ(service_->take_calls(), c.calls) << c.request;
        }
    }
    static ShimmedService* service_;
};
ShimmedService* ProtectionsPipe::service_ = nullptr;

// Takes the kill switch from off to on and back, then the IPv6 block. The last two requests must
// not reach a tool: PowerShell takes the curly quote for a single quote, which would end the
// quoted adapter name, and * is a wildcard that could match several adapters.
TEST_F(ProtectionsPipe, KillSwitchAndIpv6Verbs) {
    const std::string ks = "TirnVPN_KillSwitch_";
    Lines arm;
    // Deleting first keeps a repeated ON from piling up rules, as netsh adds a second rule of the
    // same name without complaint. AllowWGExe is deleted here but not added below.
    for (const char* s :
         {"AllowVPN", "AllowLocal", "AllowDNS", "AllowDHCP", "AllowVPNCore", "AllowWG",
          "AllowWGExe", "AllowWGBundled", "AllowIKE", "AllowESP", "AllowServer"})
        arm.push_back(del(ks + s));
    for (const Lines& add : std::vector<Lines>{
             {"name=" + ks + "AllowVPN", "dir=out", "action=allow", "interface=any",
              "remoteip=10.0.0.0/8,172.16.0.0/12,192.168.0.0/16"},
             {"name=" + ks + "AllowLocal", "dir=out", "action=allow", "remoteip=localsubnet"},
             {"name=" + ks + "AllowDNS", "dir=out", "action=allow", "protocol=udp",
              "remoteport=53"},
             {"name=" + ks + "AllowDHCP", "dir=out", "action=allow", "protocol=udp", "localport=68",
              "remoteport=67"},
             {"name=" + ks + "AllowWG", "dir=out", "action=allow", "protocol=udp",
              "remoteport=51820"},
             {"name=" + ks + "AllowWGBundled", "dir=out", "action=allow",
              "program=" + service_->folder() + "/wireguard/wireguard.exe"},
             {"name=" + ks + "AllowIKE", "dir=out", "action=allow", "protocol=udp",
              "remoteport=500,4500"},
             {"name=" + ks + "AllowESP", "dir=out", "action=allow", "protocol=50"},
             {"name=" + ks + "AllowVPNCore", "dir=out", "action=allow",
              "program=" + service_->core()}}) {
        Lines argv = {"advfirewall", "firewall", "add", "rule"};
        argv.insert(argv.end(), add.begin(), add.end());
        arm.push_back(tirn::test::shim_call("netsh", argv));
    }
    // Both lists are written anew: delete the two rules, then add what is stored. The tunnel rule
    // alone is added, because the bare KILL_SWITCH_SERVER sent before ON has emptied the server
    // list.
    arm.push_back(del(ks + "AllowServer"));
    arm.push_back(del(ks + "AllowTunnel"));
    arm.push_back(netsh_fw({"add", "rule", "name=" + ks + "AllowTunnel", "dir=out", "action=allow",
                            "localip=10.8.0.2"}));
    // The block comes last, once the allow rules are in place. Set before them, it would cut off
    // the VPN's own traffic in the meantime.
    arm.push_back(call("netsh", {"advfirewall", "set", "allprofiles", "firewallpolicy",
                                 "blockinbound,blockoutbound"}));
    // netsh_fw() puts "advfirewall firewall" first; the policy line has no
    // "firewall", so it was built with call() above.
    Lines disarm;
    // Twelve names, AllowTunnel included, and then the policy that lets outbound traffic through
    // again. The deletes do not depend on whether the switch is on, so a second OFF gives the same
    // calls.
    for (const char* s :
         {"AllowVPN", "AllowLocal", "AllowDNS", "AllowDHCP", "AllowVPNCore", "AllowWG",
          "AllowWGExe", "AllowWGBundled", "AllowIKE", "AllowESP", "AllowServer", "AllowTunnel"})
        disarm.push_back(del(ks + s));
    disarm.push_back(call("netsh", {"advfirewall", "set", "allprofiles", "firewallpolicy",
                                    "blockinbound,allowoutbound"}));
    const std::string block_add = netsh_fw(
        {"add", "rule", "name=TirnVPN_BlockIPv6", "dir=out", "action=block", "remoteip=2000::/3"});

    expect_cases({
        {"KILL_SWITCH_SERVER|203.0.113.7|10.8.0.2", "OK", {}},  // off: stored only
        {"KILL_SWITCH_SERVER|203.0.113.7;x", "ERROR: invalid ip list", {}},
        {"KILL_SWITCH_SERVER", "OK", {}},  // clears the server list, keeps the tunnel list
        {"KILL_SWITCH_ON", "OK", arm},
        {"KILL_SWITCH_SERVER|198.51.100.1",
         "OK",
         {del(ks + "AllowServer"), del(ks + "AllowTunnel"),
          netsh_fw({"add", "rule", "name=" + ks + "AllowTunnel", "dir=out", "action=allow",
                    "localip=10.8.0.2"}),
          netsh_fw({"add", "rule", "name=" + ks + "AllowServer", "dir=out", "action=allow",
                    "remoteip=198.51.100.1"})}},
        {"KILL_SWITCH_OFF", "OK", disarm},
        {"KILL_SWITCH_OFF", "OK", disarm},
        {"BLOCK_IPV6_OUT", "OK", {del("TirnVPN_BlockIPv6"), block_add}},
        {"BLOCK_IPV6_OUT", "OK", {del("TirnVPN_BlockIPv6"), block_add}},
        {"UNBLOCK_IPV6_OUT", "OK", {del("TirnVPN_BlockIPv6")}},
        {"ENABLE_IPV6_ADAPTER|Ethernet 2",
         "OK",
         {call("powershell", {"-NoProfile", "-Command",
                              "Enable-NetAdapterBinding -Name 'Ethernet 2' -ComponentID "
                              "ms_tcpip6 -ErrorAction SilentlyContinue"})}},
        {"ENABLE_IPV6_ADAPTER|Ethernet\xE2\x80\x99; calc",
         "ERROR|Unknown command: ENABLE_IPV6_ADAPTER",
         {}},
        {"ENABLE_IPV6_ADAPTER|Eth*", "ERROR|Unknown command: ENABLE_IPV6_ADAPTER", {}},
    });
    std::string log = service_->log();
    // Each text starts at the bracket, so what the log puts before it is not compared, and the
    // line feed pins the end of the message.
    for (const char* line :
         {"] Kill switch allow-list: server=203.0.113.7 tunnel=10.8.0.2\n",
          "] Kill switch allow-list: server=(none) tunnel=10.8.0.2\n", "] Kill switch enabled\n",
          "] Kill switch disabled\n", "] IPv6 outbound blocked (firewall)\n",
          "] IPv6 outbound unblocked (firewall)\n", "] IPv6 enabled on adapter: Ethernet 2 ()\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(ProtectionsPipe, DnsVerbs) {
    if (!service_->isolated()) GTEST_SKIP() << "needs root for a network namespace of its own";
    const std::string flush = call("ipconfig", {"/flushdns"});
    const Lines unlock = {
        del("TirnVPN_DnsLock"), del("TirnVPN_LeakLock"),
        call("powershell", {"-NoProfile", "-Command",
                            "Get-DnsClientNrptRule | Where-Object Comment -eq 'TirnVPN' | "
                            "Remove-DnsClientNrptRule -Force"})};
    const std::string ranges =
        "remoteip=1.0.0.0-9.255.255.255,11.0.0.0-100.63.255.255,100.128.0.0-126.255.255.255,"
        "128.0.0.0-169.253.255.255,169.255.0.0-172.15.255.255,172.32.0.0-192.167.255.255,"
        "192.169.0.0-223.255.255.255,2000::/3";
    // blocked lists the UDP ports between the allowed ones. DNS needs one rule for UDP and one for
    // TCP; they share a name, so a single delete in unlock removes both.
    auto lock = [&](const std::string& blocked) {
        return Lines{
            netsh_fw({"add", "rule", "name=TirnVPN_DnsLock", "dir=out", "action=block",
                      "protocol=udp", "remoteport=53,853", "localip=192.0.2.10"}),
            netsh_fw({"add", "rule", "name=TirnVPN_DnsLock", "dir=out", "action=block",
                      "protocol=tcp", "remoteport=53,853", "localip=192.0.2.10"}),
            netsh_fw({"add", "rule", "name=TirnVPN_LeakLock", "dir=out", "action=block",
                      "protocol=udp", "remoteport=" + blocked, "localip=192.0.2.10", ranges}),
            flush};
    };
    // 0 and 70000 are not usable ports and are dropped, which leaves 500 and 4500 open: 1-499,
    // 501-4499, 4501-65535. The unlock calls come first because the lock of the case before is
    // still on.
    Lines second = unlock;
    for (const std::string& l : lock("1-499,501-4499,4501-65535"))
        second.push_back(l);
    // To 1194,51820,500 the service adds 500 and 4500 and blocks what lies between: 1-499, then
    // 501-1193, up to 51821-65535. The repeated 500 makes no range of its own. SET_DNS gets one
    // server for each address family and adds a second one to each at index 2. RESTORE_DNS asks
    // PowerShell for the tunnel adapters; no adapter is reset here, so just the flush follows.
    expect_cases({
        {"DNS_LOCK|1194,51820,500", "OK", lock("1-499,501-1193,1195-4499,4501-51819,51821-65535")},
        {"DNS_LOCK|0,70000", "OK", second},  // the second lock removes the first
        {"DNS_UNLOCK", "OK", unlock},
        {"SET_DNS|Ethernet|10.8.0.1, fd00::53",
         "OK",
         {call("netsh",
               {"interface", "ip", "set", "dns", "Ethernet", "static", "10.8.0.1", "validate=no"}),
          call("netsh",
               {"interface", "ip", "add", "dns", "Ethernet", "1.0.0.1", "index=2", "validate=no"}),
          call("netsh", {"interface", "ipv6", "set", "dnsservers", "Ethernet", "static", "fd00::53",
                         "validate=no"}),
          call("netsh", {"interface", "ipv6", "add", "dnsservers", "Ethernet",
                         "2606:4700:4700::1001", "index=2", "validate=no"}),
          flush}},
        {"SET_DNS|Ethernet", "ERROR|Unknown command: SET_DNS", {}},
        {"RESTORE_DNS_ADAPTER|Ethernet 2",
         "OK",
         {call("netsh", {"interface", "ip", "set", "dns", "Ethernet 2", "dhcp"}),
          call("netsh", {"interface", "ipv6", "set", "dnsservers", "Ethernet 2", "source=dhcp"}),
          flush}},
        {"RESTORE_DNS_ADAPTER|Eth\"ernet", "ERROR|Unknown command: RESTORE_DNS_ADAPTER", {}},
        {"RESTORE_DNS",
         "OK",
         {call("powershell",
               {"-NoProfile", "-Command",
                "Get-NetAdapter | Where-Object { $_.InterfaceDescription -like '*ovpn-dco*' -or "
                "$_.InterfaceDescription -like '*TAP*' } | Select-Object -ExpandProperty Name"}),
          flush}},
        {"FLUSH_DNS", "OK", {flush}},
    });
    std::string log = service_->log();
    for (const char* line :
         {"] DNS lock: tunnel adapter has no DNS servers; firewall block only\n",
          "] Leak lock: UDP from physical addresses blocked except VPN ports (allowed: "
          "500,4500,1194,51820,500)\n",
          "] DNS lock on (outside-tunnel DNS blocked from 192.0.2.10)\n", "] DNS lock off\n",
          "] DNS set on Ethernet: 10.8.0.1, fd00::53\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(ProtectionsPipe, VpnCoreStartStatusStop) {
    std::string config = service_->data() + "/current.ovpn";
    std::ofstream(config) << "client\ndev tun\nremote vpn.example.net 1194\n";
    // The calls of a STOP. The two routes are the halves of the default route that
    // redirect-gateway def1 sets; left behind, they could keep drawing traffic towards a tunnel
    // that is gone. START deletes them too, hence the reuse of stop[1] and stop[2] below.
    const Lines stop = {call("taskkill", {"/F", "/IM", "vpncore.exe"}),
                        call("route", {"delete", "0.0.0.0", "mask", "128.0.0.0"}),
                        call("route", {"delete", "128.0.0.0", "mask", "128.0.0.0"})};
    EXPECT_EQ(service_->send("STATUS"), std::optional<std::string>("STOPPED"));
    EXPECT_EQ(service_->send("STOP"), std::optional<std::string>("OK")) << "nothing held";
    EXPECT_EQ(service_->take_calls(), stop);

    std::string request = "START|" + service_->core() + "|" + config + "|12345";
    std::string first = service_->send(request).value_or("");
    // Has to stop the test: substr(3) below cuts out the process number and throws on a reply
    // shorter than that.
    ASSERT_EQ(first.rfind("OK|", 0), 0u) << first;
    // The core is given a file in the service's own folder, not the path from the request, so a
    // later change to the requested file does not reach the core through that path.
    std::string copy = service_->data() + "/core/vpncore.ovpn";
    const std::string core_call =
        call("vpncore", {"--config", copy, "--log", service_->data() + "/vpncore.log"});
    // The core is started after the routes; its own log line comes when the
    // stand-in runs, which on a loaded machine may be a while after START.
    Lines calls;
    EXPECT_TRUE(tirn::test::wait_until([&] {
        // Taking the calls empties the log, so each round is added to the earlier ones; otherwise
        // the three lines might not be seen together.
        Lines more = service_->take_calls();
        calls.insert(calls.end(), more.begin(), more.end());
        return calls.size() >= 3;
    }));
    EXPECT_EQ(calls, (Lines{stop[1], stop[2], core_call}));
    EXPECT_EQ(service_->send("STATUS"), std::optional<std::string>("RUNNING|" + first.substr(3)));

    // A START while a core is held does not fail but replaces it: the old process ends, and STATUS
    // reports the new number.
    std::string second = service_->send(request).value_or("");  // while held
    ASSERT_EQ(second.rfind("OK|", 0), 0u);
    EXPECT_NE(second, first);
    // Signal 0 sends nothing and asks whether the process exists. One that has ended but was not
    // waited for still counts as existing, so -1 also shows that it has been reaped.
    EXPECT_EQ(::kill(pid_t(std::stoul(first.substr(3))), 0), -1) << "the first core has ended";
    EXPECT_EQ(service_->send("STATUS"), std::optional<std::string>("RUNNING|" + second.substr(3)));
    EXPECT_EQ(service_->send("STOP"), std::optional<std::string>("OK"));
    EXPECT_EQ(service_->send("STATUS"), std::optional<std::string>("STOPPED"));
    // Drops the calls of the restart and the stop, so that the empty lists expected below hold.
    service_->take_calls();

    // Refusals start nothing.
    std::string outside = service_->folder() + "/vpncore.exe";
    struct Refusal {
        std::string core;
        std::string config_text;
    };
    // The first two are refused for the program, the other three for the configuration. The last
    // one has tabs around plugin, which must not hide it from the option table.
    for (const Refusal& r : {Refusal{outside, "client\n"}, Refusal{"/bin/sh", "client\n"},
                             Refusal{service_->core(), "client\nup /bin/sh\n"},
                             Refusal{service_->core(), "client\nplugin x.so\n"},
                             Refusal{service_->core(), "client\n\tplugin\tx.so\n"}}) {
        // The unnamed stream closes at the end of the statement, so the text is in the file before
        // the request is sent.
        std::ofstream(config) << r.config_text;
        EXPECT_EQ(service_->send("START|" + r.core + "|" + config + "|1"),
                  std::optional<std::string>("ERROR|Failed to start, err=5"))
            << r.core << " " << r.config_text;
        // Not even the route deletes of a normal start may run, so the refusal has to come before
        // the first change to the system.
        EXPECT_EQ(service_->take_calls(), Lines{}) << r.config_text;
        EXPECT_EQ(service_->send("STATUS"), std::optional<std::string>("STOPPED"));
    }
    EXPECT_EQ(service_->send("START|a|b"),
              std::optional<std::string>("ERROR|Unknown command: START"));
    std::string log = service_->log();
    for (const char* line :
         {"] Starting VPN: \"", "] VPN started, PID=", "] VPN stopped\n",
          "] Refused to start VPN: the program is not a known VPN core location\n",
          "] Refused to start VPN: line 2: option 'plugin' is not allowed\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

// A configuration that passes WireGuard's key check, for the server at `endpoint`.
std::string wg_config(const std::string& endpoint, const std::string& extra_line = "") {
    return "[Interface]\nPrivateKey = AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=\n" + extra_line +
           "[Peer]\nPublicKey = CAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg=\nEndpoint = " +
           endpoint + "\nAllowedIPs = 0.0.0.0/0, ::/0\n";
}

TEST_F(ProtectionsPipe, WireGuardIkeV2DriverAndServiceStart) {
    std::string wg = service_->folder() + "/wireguard/wireguard.exe";
    std::string wg_folder = service_->root() + "/data/WireGuard/Configurations";
    std::string copy = wg_folder + "/TirnVPN.conf";
    // The application's private files (this test's user is the caller).
    auto private_file = [&](const std::string& name, const std::string& text) {
        std::string path = service_->root() + "/" + name;
        std::ofstream(path) << text;
        ::chmod(path.c_str(), 0600);
        return path;
    };
    std::string first = private_file("first.conf", wg_config("198.51.100.7:51820"));
    std::string second = private_file("second.conf", wg_config("203.0.113.9:51820"));
    std::string scripted = private_file("up.conf", wg_config("203.0.113.9:1", "PostUp = x\n"));
    std::string sddl =
        "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWRPWPDTLOCRRC;;"
        ";"
        "IU)";
    std::string other = sddl;
    other[other.size() - 3] = 'B';  // ...;;;IU) -> ...;;;BU)
    // An old connection of this name is removed first, since adding a name already in use fails.
    // The two calls after the add change that connection and need it to exist.
    const Lines ike_setup = {
        call("powershell", {"-NoProfile", "-Command",
                            "Remove-VpnConnection -Name 'TirnVPN_IKEv2' -Force -ErrorAction "
                            "SilentlyContinue"}),
        call("powershell", {"-NoProfile", "-Command",
                            "Add-VpnConnection -Name 'TirnVPN_IKEv2' -ServerAddress "
                            "'vpn.example.net' -TunnelType 'Ikev2' -AuthenticationMethod 'Eap' "
                            "-EncryptionLevel 'Required' -RememberCredential -Force"}),
        call("powershell", {"-NoProfile", "-Command",
                            "Set-VpnConnectionIPsecConfiguration -ConnectionName 'TirnVPN_IKEv2' "
                            "-AuthenticationTransformConstants SHA256128 -CipherTransformConstants "
                            "AES256 -DHGroup Group14 -IntegrityCheckMethod SHA256 -PfsGroup "
                            "PFS2048 -EncryptionMethod AES256 -Force"}),
        call("powershell", {"-NoProfile", "-Command",
                            "Set-VpnConnection -Name 'TirnVPN_IKEv2' -SplitTunneling $false "
                            "-Force"})};
    auto with = [&](Lines lines, const std::string& last) {
        lines.push_back(last);
        return lines;
    };
    // Requests to connect, disconnect or start a service are sent only when the test runs as root;
    // otherwise those cases are left out.
    bool admin = ::geteuid() == 0;
    const std::string removal = call("wireguard", {"/uninstalltunnelservice", "TirnVPN"});
    const std::string install = call("wireguard", {"/installtunnelservice", copy});
    // An install removes the old tunnel first, whether or not there is one. Without a descriptor
    // no sc call follows; with one, sdset puts it on the tunnel's service. A refused program,
    // file, descriptor or PostUp line must leave the tools alone. A switch does not reinstall: it
    // stops the service, replaces the copy and starts the service again.
    expect_cases({
        {"WG_INSTALL_TUNNEL|" + wg + "|" + first, "OK", {removal, install}},  // three fields
        {"WG_INSTALL_TUNNEL|" + wg + "|" + first + "|TirnVPN|" + sddl,
         "OK",
         {removal, install, call("sc", {"sdset", "WireGuardTunnel$TirnVPN", sddl})}},
        {"WG_INSTALL_TUNNEL|" + wg + "|" + first + "|TirnVPN|" + other, "ERROR|Access denied", {}},
        {"WG_INSTALL_TUNNEL|/usr/bin/wireguard.exe|" + first, "ERROR|Access denied", {}},
        {"WG_INSTALL_TUNNEL|" + wg + "|/etc/passwd", "ERROR|Access denied", {}},
        {"WG_INSTALL_TUNNEL|" + wg + "|" + scripted, "ERROR|Access denied", {}},
        {"WG_INSTALL_TUNNEL|" + wg, "ERROR|Unknown command: WG_INSTALL_TUNNEL", {}},
        // The fast switch: the service's copy replaced under the stopped tunnel service.
        {"WG_SWITCH_TUNNEL|" + second,
         "OK",
         {call("sc", {"stop", "WireGuardTunnel$TirnVPN"}),
          call("sc", {"start", "WireGuardTunnel$TirnVPN"})}},
        {"WG_SWITCH_TUNNEL|" + scripted, "ERROR|Access denied", {}},
        {"WG_SWITCH_TUNNEL", "ERROR|Unknown command: WG_SWITCH_TUNNEL", {}},
    });
    // Read after the refused switch to up.conf, so the text also shows that a refusal leaves the
    // copy as the last good switch wrote it. This has to come before the uninstall, which deletes
    // the copy.
    std::ifstream copied(copy);
    std::stringstream text;
    text << copied.rdbuf();
    EXPECT_EQ(text.str(), wg_config("203.0.113.9:51820")) << "the tunnel runs on the switched copy";

    // An uninstall stops the service before it removes the tunnel. IKEV2_STATUS comes out as
    // STOPPED although its query ran, as no connected state was reported.
    std::vector<Case> cases = {
        {"WG_UNINSTALL_TUNNEL|" + wg,
         "OK",
         {call("net", {"stop", "WireGuardTunnel$TirnVPN"}), removal}},
        {"WG_UNINSTALL_TUNNEL|/bin/sh", "ERROR|Access denied", {}},
        {"WG_UNINSTALL_TUNNEL|" + wg + "|Other", "ERROR|Access denied", {}},
        // Answered for older applications; no rights change.
        {"WG_GRANT_CONFIG_DIR|" + wg_folder, "OK", {}},
        {"INSTALL_DRIVER",
         "OK",
         {call("pnputil",
               {"/add-driver", service_->folder() + "/openvpn/driver/ovpndco.inf", "/install"})}},
        {"IKEV2_STATUS",
         "STOPPED",
         {call("powershell", {"-NoProfile", "-Command",
                              "Get-VpnConnection -Name 'TirnVPN_IKEv2' -ErrorAction "
                              "SilentlyContinue | Select-Object -ExpandProperty "
                              "ConnectionStatus"})}},
    };
    if (admin) {
        cases.push_back({"IKEV2_CONNECT|vpn.example.net|alice|pa ss", "OK",
                         with(ike_setup, call("rasdial", {"TirnVPN_IKEv2", "alice", "pa ss"}))});
        // With an empty password rasdial gets the connection name alone; the user name is left out
        // too.
        cases.push_back({"IKEV2_CONNECT|vpn.example.net|alice|", "OK",
                         with(ike_setup, call("rasdial", {"TirnVPN_IKEv2"}))});
        cases.push_back(
            {"IKEV2_DISCONNECT", "OK", {call("rasdial", {"TirnVPN_IKEv2", "/DISCONNECT"})}});
        cases.push_back({"START_SERVICE|WireGuardTunnel$TirnVPN",
                         "OK",
                         {call("net", {"start", "WireGuardTunnel$TirnVPN"})}});
    }
    expect_cases(cases);
    EXPECT_NE(::access(copy.c_str(), F_OK), 0) << "uninstalled: the copy is gone too";
    std::string log = service_->log();
    // rasdial does get the password as an argument, so the shim log holds it; what is searched
    // here is the service's own log.
    EXPECT_EQ(log.find("pa ss"), std::string::npos) << "no password in the log";
    for (const char* line : {"] WG tunnel installed: TirnVPN\n", "] Refused WG_INSTALL_TUNNEL: ",
                             "] Refused WG_SWITCH_TUNNEL: the configuration: line 3: PostUp is not "
                             "allowed\n",
                             "] WG tunnel configuration replaced: TirnVPN\n",
                             "] WG_GRANT_CONFIG_DIR: configuration folder rights left unchanged\n",
                             "] Installing network driver...\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

}  // namespace
