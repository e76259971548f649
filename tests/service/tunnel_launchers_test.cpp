#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dispatcher.h"
#include "platform/folders.h"
#include "platform/private_files.h"
#include "recording_runner.h"
#include "service_log.h"
#include "test_files.h"
#include "vpn_core.h"
#include "wireguard_tunnel.h"

namespace tirn::service {
namespace {

using tirn::test::slurp;

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

bool alive(unsigned long pid) {
    return ::kill(pid_t(pid), 0) == 0;
}

const Lines kStopLines = {"taskkill /F /IM vpncore.exe", "route delete 0.0.0.0 mask 128.0.0.0",
                          "route delete 128.0.0.0 mask 128.0.0.0"};
const Lines kRouteLines = {"route delete 0.0.0.0 mask 128.0.0.0",
                           "route delete 128.0.0.0 mask 128.0.0.0"};

// A service folder of its own with openvpn/vpncore.exe in it, and a
// configuration in the data folder.
class VpnCoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/tirn-core-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        folder_ = dir;
        ::mkdir((folder_ + "/openvpn").c_str(), 0755);
        core_ = folder_ + "/openvpn/vpncore.exe";
        write_core("exec sleep 30");
        config_ = platform::join_path(platform::data_folder(), "current.ovpn");
        write_file(config_, "client\ndev tun\n<ca>\nabc\n</ca>\n");
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + folder_;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    void write_core(const std::string& body) {
        write_file(core_, "#!/bin/sh\n" + body + "\n", 0755);
    }
    static unsigned long pid_of(const std::string& reply) {
        return reply.rfind("OK|", 0) == 0 ? std::stoul(reply.substr(3)) : 0;
    }
    std::string folder_, core_, config_;
    test::Recording rec;
};

TEST_F(VpnCoreTest, StartStatusRestartAndStop) {
    VpnCore core(folder_, 2000ms);
    EXPECT_EQ(core.status(), "STOPPED") << "nothing started yet";

    unsigned long first = pid_of(core.start(core_, config_));
    ASSERT_NE(first, 0u);
    EXPECT_EQ(rec.runner.take(), kRouteLines);
    EXPECT_EQ(core.status(), "RUNNING|" + std::to_string(first));
    std::string copy = platform::data_folder() + "/core/vpncore.ovpn";
    std::string core_log = platform::data_folder() + "/vpncore.log";
    EXPECT_EQ(slurp(copy), slurp(config_)) << "the core runs on a private copy";
    struct stat st;
    ASSERT_EQ(::stat((platform::data_folder() + "/core").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string log = slurp(log_path());
    EXPECT_NE(log.find("] Starting VPN: \"" + core_ + "\" --config \"" + copy + "\" --log \"" +
                       core_log + "\"\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] VPN started, PID=" + std::to_string(first) + "\n"), std::string::npos);

    // START while held: the old core ends, the reply names the new one.
    unsigned long second = pid_of(core.start(core_, config_));
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_FALSE(alive(first));
    EXPECT_EQ(core.status(), "RUNNING|" + std::to_string(second));

    rec.runner.take();
    core.stop();
    EXPECT_EQ(rec.runner.take(), kStopLines);
    EXPECT_FALSE(alive(second));
    EXPECT_EQ(core.status(), "STOPPED");
    EXPECT_NE(slurp(log_path()).find("] VPN stopped\n"), std::string::npos);
}

TEST_F(VpnCoreTest, StopWithNothingHeldStillEndsStrayCoresAndRoutes) {
    VpnCore core(folder_, 2000ms);
    core.stop();
    EXPECT_EQ(rec.runner.take(), kStopLines);
}

TEST_F(VpnCoreTest, CoreThatIgnoresTheBreakIsEndedAfterTheGrace) {
    write_core("trap '' TERM\nwhile :; do sleep 0.05; done");
    VpnCore core(folder_, 200ms);
    unsigned long pid = pid_of(core.start(core_, config_));
    ASSERT_NE(pid, 0u);
    std::this_thread::sleep_for(100ms);  // let the shell install its trap
    core.stop();
    EXPECT_FALSE(alive(pid));
    EXPECT_EQ(core.status(), "STOPPED");
}

TEST_F(VpnCoreTest, CoreThatEndedByItselfReadsStopped) {
    write_core("exit 3");
    VpnCore core(folder_, 200ms);
    ASSERT_NE(pid_of(core.start(core_, config_)), 0u);
    std::string state;
    for (int i = 0; i < 200 && state != "STOPPED"; ++i) {
        state = core.status();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(state, "STOPPED");
}

TEST_F(VpnCoreTest, RefusedStartsRunNothing) {
    VpnCore core(folder_, 200ms);
    std::string outside = folder_ + "/vpncore.exe";
    write_file(outside, "#!/bin/sh\nexit 0\n", 0755);
    struct Case {
        std::string core;
        std::string config_text;  // empty: the standard configuration
        std::string reason;
    };
    const Case cases[] = {
        {outside, "", "the program is not a known VPN core location"},
        {"/bin/sh", "", "the program is not a known VPN core location"},
        {folder_ + "/openvpn/../vpncore.exe", "", "the program is not a known VPN core location"},
        {core_, "client\nup /bin/sh\n", "option 'up' is not allowed"},
        {core_, "client\nplugin x.so\n", "option 'plugin' is not allowed"},
        {core_, "client\n\tplugin\tx.so\n", "option 'plugin' is not allowed"},
        {core_, "client\nca " + platform::data_folder() + "/../etc/ca.crt\n",
         "the file of option 'ca' is outside the data folder"},
    };
    for (const Case& c : cases) {
        write_file(config_, c.config_text.empty() ? "client\n" : c.config_text);
        EXPECT_EQ(core.start(c.core, config_), "ERROR|Failed to start, err=5") << c.core;
        EXPECT_TRUE(rec.runner.take().empty()) << c.core;
        EXPECT_EQ(core.status(), "STOPPED");
        EXPECT_NE(slurp(log_path()).find("] Refused to start VPN: " + c.reason + "\n"),
                  std::string::npos)
            << c.reason;
    }
    // The same program through a path that normalises to it is accepted.
    write_file(config_, "client\nca " + platform::data_folder() + "/ca.crt\n");
    unsigned long pid = pid_of(core.start(folder_ + "/openvpn/./vpncore.exe", config_));
    EXPECT_NE(pid, 0u);
    core.stop();
}

TEST_F(VpnCoreTest, MissingConfigurationOrCoreReportTheError) {
    VpnCore core(folder_, 200ms);
    EXPECT_EQ(core.start(core_, config_ + ".missing"), "ERROR|Failed to start, err=2");
    ::unlink(core_.c_str());
    EXPECT_EQ(core.start(core_, config_), "ERROR|Failed to start, err=2");
    EXPECT_NE(slurp(log_path()).find("] Failed to start VPN, error=2\n"), std::string::npos);
    EXPECT_EQ(core.status(), "STOPPED");
}

TEST(VpnCoreVerbs, FieldCountsThroughTheDispatcher) {
    test::Recording rec;
    EXPECT_EQ(dispatch("STATUS", Caller::user), "STOPPED");
    EXPECT_EQ(dispatch("START|a|b", Caller::user), "ERROR|Unknown command: START");
    EXPECT_EQ(dispatch("START|/bin/sh|/etc/passwd|1", Caller::user),
              "ERROR|Failed to start, err=5");
    EXPECT_TRUE(rec.runner.take().empty());
}

// WireGuard with the pauses at zero.
class WireGuardTest : public ::testing::Test {
  protected:
    std::string folder = "/opt/tirn";
    std::string program = "/opt/tirn/wireguard/wireguard.exe";
    std::string config = platform::wireguard_config_folder() + "/TirnVPN.conf";
    WireGuardTunnels wg{folder, {0ms, 0ms}};
    test::Recording rec;
};

TEST_F(WireGuardTest, InstallUninstallAndGrantCommandLines) {
    struct Case {
        std::function<std::string()> call;
        std::string reply;
        Lines lines;
    };
    const std::string removal = "\"" + program + "\" /uninstalltunnelservice \"TirnVPN\"";
    const std::string install = "\"" + program + "\" /installtunnelservice \"" + config + "\"";
    const Case cases[] = {
        {[&] { return wg.install(program, config, "TirnVPN", ""); }, "OK", {removal, install}},
        {[&] { return wg.install(program, config, "TirnVPN", kTunnelServiceSddl); },
         "OK",
         {removal, install,
          std::string("sc sdset \"WireGuardTunnel$TirnVPN\" ") + kTunnelServiceSddl}},
        {[&] { return wg.install("/opt/tirn/wireguard.exe", config, "Other", ""); },
         "OK",
         {"\"/opt/tirn/wireguard.exe\" /uninstalltunnelservice \"Other\"",
          "\"/opt/tirn/wireguard.exe\" /installtunnelservice \"" + config + "\""}},
        {[&] { return wg.uninstall(program, "TirnVPN"); },
         "OK",
         {"net stop \"WireGuardTunnel$TirnVPN\"", removal}},
        {[&] { return wg.grant_config_folder(platform::wireguard_config_folder()); },
         "OK",
         {"icacls \"" + platform::wireguard_config_folder() + "\" /grant *S-1-5-4:(OI)(CI)M /T"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.reply);
        EXPECT_EQ(rec.runner.take(), c.lines);
    }
}

TEST_F(WireGuardTest, AnythingElseIsDeniedAndRunsNothing) {
    std::string sddl = kTunnelServiceSddl;
    std::string off_by_one = sddl;
    off_by_one[off_by_one.size() - 3] = 'B';  // ...;;;IU) -> ...;;;BU)
    std::string in_data = platform::data_folder() + "/TirnVPN.conf";
    const std::function<std::string()> calls[] = {
        [&] { return wg.install("/usr/bin/wireguard.exe", config, "TirnVPN", ""); },
        [&] { return wg.install("/opt/tirn/wireguard/wg.exe", config, "TirnVPN", ""); },
        [&] { return wg.install(program, "/etc/wireguard/TirnVPN.conf", "TirnVPN", ""); },
        [&] {
            return wg.install(program, platform::data_folder() + "/../x/TirnVPN.conf", "TirnVPN",
                              "");
        },
        [&] { return wg.install(program, config, "TirnVPN", off_by_one); },
        [&] { return wg.install(program, config, "TirnVPN", sddl + "(A;;GA;;;WD)"); },
        [&] { return wg.uninstall("/bin/sh", "TirnVPN"); },
        [&] { return wg.grant_config_folder("/"); },
        [&] { return wg.grant_config_folder(platform::wireguard_config_folder() + "/sub"); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call(), "ERROR|Access denied");
        EXPECT_TRUE(rec.runner.take().empty());
    }
    EXPECT_EQ(wg.install(program, in_data, "TirnVPN", ""), "OK") << "the data folder is allowed";
}

TEST(OtherLaunchers, IkeV2DriverAndServiceStartCommandLines) {
    test::Recording rec;
    const std::string profile =
        "powershell -NoProfile -Command \"Add-VpnConnection -Name 'TirnVPN_IKEv2' -ServerAddress "
        "'vpn.example.net' -TunnelType 'Ikev2' -AuthenticationMethod '%s' -EncryptionLevel "
        "'Required' -RememberCredential -Force\"";
    auto with_method = [&](const std::string& m) {
        std::string p = profile;
        return p.replace(p.find("%s"), 2, m);
    };
    const Lines setup_tail = {
        "powershell -NoProfile -Command \"Set-VpnConnectionIPsecConfiguration -ConnectionName "
        "'TirnVPN_IKEv2' -AuthenticationTransformConstants SHA256128 -CipherTransformConstants "
        "AES256 -DHGroup Group14 -IntegrityCheckMethod SHA256 -PfsGroup PFS2048 -EncryptionMethod "
        "AES256 -Force\"",
        "powershell -NoProfile -Command \"Set-VpnConnection -Name 'TirnVPN_IKEv2' -SplitTunneling "
        "$false -Force\""};
    const std::string removal =
        "powershell -NoProfile -Command \"Remove-VpnConnection -Name 'TirnVPN_IKEv2' -Force "
        "-ErrorAction SilentlyContinue\"";
    std::string sf = platform::service_folder();
    struct Case {
        std::string request;
        std::vector<std::pair<std::string, std::string>> answers;
        std::string reply;
        Lines lines;
    };
    const Case cases[] = {
        {"IKEV2_CONNECT|vpn.example.net|alice|s3cret pass",
         {{"rasdial", "Successfully connected to TirnVPN_IKEv2.\r\n"}},
         "OK",
         {removal, with_method("Eap"), setup_tail[0], setup_tail[1],
          "rasdial \"TirnVPN_IKEv2\" \"alice\" \"s3cret pass\""}},
        {"IKEV2_CONNECT|vpn.example.net|alice||MachineCertificate",
         {{"rasdial", "You are already connected to TirnVPN_IKEv2.\r\n"}},
         "OK",
         {removal, with_method("MachineCertificate"), setup_tail[0], setup_tail[1],
          "rasdial \"TirnVPN_IKEv2\""}},
        {"IKEV2_CONNECT|vpn.example.net|alice|pw",
         {{"rasdial", "Remote Access error 691 - bad credentials\r\n"}},
         "ERROR|Remote Access error 691 - bad credentials\r\n",
         {removal, with_method("Eap"), setup_tail[0], setup_tail[1],
          "rasdial \"TirnVPN_IKEv2\" \"alice\" \"pw\""}},
        {"IKEV2_CONNECT|vpn.example.net|al\"ice|pw",
         {},
         "ERROR|Unknown command: IKEV2_CONNECT",
         {}},
        {"IKEV2_DISCONNECT", {}, "OK", {"rasdial \"TirnVPN_IKEv2\" /DISCONNECT"}},
        {"IKEV2_STATUS",
         {{"Get-VpnConnection", "Disconnected\r\n"}},
         "STOPPED",
         {"powershell -NoProfile -Command \"Get-VpnConnection -Name 'TirnVPN_IKEv2' -ErrorAction "
          "SilentlyContinue | Select-Object -ExpandProperty ConnectionStatus\""}},
        {"IKEV2_STATUS",
         {{"Get-VpnConnection", "  Connected\r\n"}},
         "RUNNING|IKEV2",
         {"powershell -NoProfile -Command \"Get-VpnConnection -Name 'TirnVPN_IKEv2' -ErrorAction "
          "SilentlyContinue | Select-Object -ExpandProperty ConnectionStatus\""}},
        {"START_SERVICE|WireGuardTunnel$TirnVPN",
         {},
         "OK",
         {"net start \"WireGuardTunnel$TirnVPN\""}},
        {"START_SERVICE|bad name", {}, "ERROR|Unknown command: START_SERVICE", {}},
        {"INSTALL_DRIVER",
         {{"pnputil", "Driver package added.\r\n"}},
         "OK",
         {"pnputil /add-driver \"" + sf + "/openvpn/driver/ovpndco.inf\" /install",
          "\"" + sf + "/openvpn/vpnsetup.exe\" create --hwid ovpn-dco"}},
    };
    for (const Case& c : cases) {
        rec.runner.answers = c.answers;
        EXPECT_EQ(dispatch(c.request, Caller::administrator), c.reply) << c.request;
        EXPECT_EQ(rec.runner.take(), c.lines) << c.request;
    }
    std::string log = slurp(log_path());
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << "no password in the log";
    for (const char* line :
         {"] Received command: IKEV2_CONNECT|vpn.example.net|alice\n",
          "] IKEv2 connect: server=vpn.example.net, user=alice, auth=Eap\n",
          "] IKEv2 connect: server=vpn.example.net, user=alice, auth=MachineCertificate\n",
          "] IKEv2 rasdial: Successfully connected to TirnVPN_IKEv2.\r\n\n",
          "] Start service WireGuardTunnel$TirnVPN: \n", "] Installing network driver...\n",
          "] pnputil: Driver package added.\r\n\n", "] tapctl create: \n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    for (const char* verb : {"IKEV2_CONNECT|a|b|c", "IKEV2_DISCONNECT", "START_SERVICE|x"})
        EXPECT_EQ(dispatch(verb, Caller::user), "ERROR|Access denied") << verb;
}

}  // namespace
}  // namespace tirn::service
