/*
 * Checks how the service starts, replaces and ends its tunnels, down to the exact command lines,
 * replies and log messages. The OpenVPN core is a shell script that runs as a real process, so its
 * pid can be probed; the other tools go to a runner that records their lines and gives prepared
 * answers. take() returns the recorded lines and empties the record, so a test calls it between
 * steps to tie lines to the step that caused them. Fixtures make temporary folders for programs
 * and callers' files, while the data folder and the log belong to the whole test binary.
 */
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
#include "platform/caller_files.h"
#include "platform/folders.h"
#include "platform/private_files.h"
#include "recording_runner.h"
#include "service_log.h"
#include "test_files.h"
#include "vpn_core.h"
#include "wait_until.h"
#include "wireguard_tunnel.h"

namespace tirn::service {
namespace {

using tirn::test::slurp;

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The temporary stream closes at the end of its statement, so the text is written and a script can
// be executed at once. chmod sets the exact mode, which the umask would otherwise reduce.
void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

// Signal 0 delivers nothing and just tests that the pid exists. An ended child that nobody has
// waited for still exists, so false also shows that the service reaped it.
bool alive(unsigned long pid) {
    return ::kill(pid_t(pid), 0) == 0;
}

const Lines kStopLines = {"taskkill /F /IM vpncore.exe", "route delete 0.0.0.0 mask 128.0.0.0",
                          "route delete 128.0.0.0 mask 128.0.0.0"};
// A start clears the same two routes but runs no taskkill.
const Lines kRouteLines = {"route delete 0.0.0.0 mask 128.0.0.0",
                           "route delete 128.0.0.0 mask 128.0.0.0"};

// A service folder of its own with openvpn/vpncore.exe in it, and a
// configuration in the data folder.
class VpnCoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into its argument, so this has to be a writable array and
        // not a string literal.
        char dir[] = "/tmp/tirn-core-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        folder_ = dir;
        ::mkdir((folder_ + "/openvpn").c_str(), 0755);
        core_ = folder_ + "/openvpn/vpncore.exe";
        // exec replaces the shell, so the reported pid is the sleep itself and ending it leaves no
        // child behind. 30 seconds outlast the checks.
        write_core("exec sleep 30");
        // This path is the same for all tests of the fixture; writing it again here undoes what an
        // earlier test put there.
        config_ = platform::join_path(platform::data_folder(), "current.ovpn");
        write_file(config_, "client\ndev tun\n<ca>\nabc\n</ca>\n");
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + folder_;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // The first line and the execute bit let the script be started directly, as the real program
    // would be. Tests call this before start to choose how the core behaves.
    void write_core(const std::string& body) {
        write_file(core_, "#!/bin/sh\n" + body + "\n", 0755);
    }
    // "OK|1234" gives 1234 and an error reply gives 0, so a check against 0 tells whether the
    // start succeeded.
    static unsigned long pid_of(const std::string& reply) {
        return reply.rfind("OK|", 0) == 0 ? std::stoul(reply.substr(3)) : 0;
    }
    // The test's own user hands over its own files.
    std::string start(VpnCore& core, const std::string& program) {
        return core.start(program, config_, platform::file_reader_for_uid(::geteuid()));
    }
    std::string folder_, core_, config_;
    // As a member it is in place before SetUp and until after TearDown, so the tools of a whole
    // test are recorded. The rm in TearDown goes through std::system and is not.
    test::Recording rec;
};

// Takes one VpnCore through its whole life, in an order that matters: later steps compare with the
// pids and recorded lines of earlier ones.
TEST_F(VpnCoreTest, StartStatusRestartAndStop) {
    VpnCore core(folder_, 2000ms);
    EXPECT_EQ(core.status(), "STOPPED") << "nothing started yet";

    unsigned long first = pid_of(start(core, core_));
    ASSERT_NE(first, 0u);
    // Taking the lines here also empties the record for the next comparison.
    EXPECT_EQ(rec.runner.take(), kRouteLines);
    EXPECT_EQ(core.status(), "RUNNING|" + std::to_string(first));
    std::string copy = platform::data_folder() + "/core/vpncore.ovpn";
    std::string core_log = platform::data_folder() + "/vpncore.log";
    EXPECT_EQ(slurp(copy), slurp(config_)) << "the core runs on a private copy";
    struct stat st;
    ASSERT_EQ(::stat((platform::data_folder() + "/core").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must admit the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::string log = slurp(log_path());
    // The text starts at the "] " that closes the log line's prefix and ends with the newline, so
    // the message has to match from start to end.
    EXPECT_NE(log.find("] Starting VPN: \"" + core_ + "\" --config \"" + copy + "\" --log \"" +
                       core_log + "\"\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] VPN started, PID=" + std::to_string(first) + "\n"), std::string::npos);

    // START while held: the old core ends, the reply names the new one.
    unsigned long second = pid_of(start(core, core_));
    ASSERT_NE(second, 0u);
    EXPECT_NE(second, first);
    // Checked straight after the reply, without polling: start has to wait for the old core's end
    // before it returns.
    EXPECT_FALSE(alive(first));
    EXPECT_EQ(core.status(), "RUNNING|" + std::to_string(second));

    // Drops the lines of the second start, so that the next take shows what stop ran.
    rec.runner.take();
    core.stop();
    EXPECT_EQ(rec.runner.take(), kStopLines);
    EXPECT_FALSE(alive(second));
    EXPECT_NE(::access(copy.c_str(), F_OK), 0) << "the copy holds credentials: it goes too";
    EXPECT_EQ(core.status(), "STOPPED");
    EXPECT_NE(slurp(log_path()).find("] VPN stopped\n"), std::string::npos);
}

TEST_F(VpnCoreTest, StopWithNothingHeldStillEndsStrayCoresAndRoutes) {
    VpnCore core(folder_, 2000ms);
    core.stop();
    // The same lines as after a held core: taskkill works by image name, so it also reaches cores
    // this object did not start.
    EXPECT_EQ(rec.runner.take(), kStopLines);
}

TEST_F(VpnCoreTest, CoreThatIgnoresTheBreakIsEndedAfterTheGrace) {
    const std::string trapped = folder_ + "/trap-installed";
    // An empty trap makes the shell ignore TERM. The marker file is written after the trap is set,
    // and the shell stays in a loop, since exec would replace the process that the test watches.
    write_core("trap '' TERM\n: > '" + trapped + "'\nwhile :; do sleep 0.05; done");
    // A short grace, because this test has to sit it out in full.
    VpnCore core(folder_, 200ms);
    unsigned long pid = pid_of(start(core, core_));
    ASSERT_NE(pid, 0u);
    // Without this wait the stop could arrive before the trap and end the shell at once, and the
    // test would pass without touching the grace period.
    ASSERT_TRUE(test::wait_until([&] { return ::access(trapped.c_str(), F_OK) == 0; }));
    core.stop();
    EXPECT_FALSE(alive(pid));
    EXPECT_EQ(core.status(), "STOPPED");
}

TEST_F(VpnCoreTest, CoreThatEndedByItselfReadsStopped) {
    // The script exits at once, yet the start still has to report a pid: an early exit is not a
    // failed start.
    write_core("exit 3");
    VpnCore core(folder_, 200ms);
    ASSERT_NE(pid_of(start(core, core_)), 0u);
    // The moment of the exit is not known, so the status is polled; no stop is called to bring it
    // about.
    EXPECT_TRUE(test::wait_until([&] { return core.status() == "STOPPED"; }));
}

TEST_F(VpnCoreTest, RefusedStartsRunNothing) {
    VpnCore core(folder_, 200ms);
    // This program exists and can be executed, so its refusal comes from the location and not from
    // a missing file.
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
        {core_, "client\nup /bin/sh\n", "line 2: option 'up' is not allowed"},
        {core_, "client\nplugin x.so\n", "line 2: option 'plugin' is not allowed"},
        {core_, "client\n\tplugin\tx.so\n", "line 2: option 'plugin' is not allowed"},
        {core_, "client\nca " + platform::data_folder() + "/ca.crt\n",
         "line 2: option 'ca' is allowed only as an inline block"},
    };
    for (const Case& c : cases) {
        // Rows without a text get a plain one-line configuration, so that the program path is what
        // they test.
        write_file(config_, c.config_text.empty() ? "client\n" : c.config_text);
        // The reply is the same for a bad program and a bad option; the reason goes to the log
        // alone.
        EXPECT_EQ(start(core, c.core), "ERROR|Failed to start, err=5") << c.core;
        // Not even the route deletions ran, so the checks come before the first tool.
        EXPECT_TRUE(rec.runner.take().empty()) << c.core;
        EXPECT_EQ(core.status(), "STOPPED");
        EXPECT_NE(slurp(log_path()).find("] Refused to start VPN: " + c.reason + "\n"),
                  std::string::npos)
            << c.reason;
    }
    // The same program through a path that normalises to it is accepted.
    write_file(config_, "client\n<ca>\nabc\n</ca>\n");
    unsigned long pid = pid_of(start(core, folder_ + "/openvpn/./vpncore.exe"));
    EXPECT_NE(pid, 0u);
    core.stop();
}

TEST_F(VpnCoreTest, MissingConfigurationOrCoreReportTheError) {
    VpnCore core(folder_, 200ms);
    // A missing configuration reads like any other the caller cannot hand over.
    EXPECT_EQ(core.start(core_, config_ + ".missing", platform::file_reader_for_uid(::geteuid())),
              "ERROR|Failed to start, err=5");
    ::unlink(core_.c_str());
    // The location is accepted here and the configuration can be read, so the failure comes from
    // starting the program: 2, where the refusals give 5.
    EXPECT_EQ(start(core, core_), "ERROR|Failed to start, err=2");
    EXPECT_NE(slurp(log_path()).find("] Failed to start VPN, error=2\n"), std::string::npos);
    // A failed start must not leave a core recorded as held.
    EXPECT_EQ(core.status(), "STOPPED");
}

TEST(VpnCoreVerbs, FieldCountsThroughTheDispatcher) {
    test::Recording rec;
    EXPECT_EQ(dispatch("STATUS", Caller::user), "STOPPED");
    // Two fields after the verb do not make a START, and the answer names the verb alone.
    EXPECT_EQ(dispatch("START|a|b", Caller::user), "ERROR|Unknown command: START");
    // Three fields do reach the core's own check, which refuses this program with the same reply
    // as a direct call.
    EXPECT_EQ(dispatch("START|/bin/sh|/etc/passwd|1", Caller::user),
              "ERROR|Failed to start, err=5");
    EXPECT_TRUE(rec.runner.take().empty());
}

// Also the text that the denial test searches for in the log, so configurations under test should
// carry this key.
const std::string kPrivateKey = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";
const std::string kPeerKey = "CAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg=";

// A configuration that passes the check, for the server at `endpoint`.
std::string wg_config(const std::string& endpoint, const std::string& extra_line = "") {
    return "[Interface]\nPrivateKey = " + kPrivateKey + "\nAddress = 10.0.0.2/32\n" +
           (extra_line.empty() ? "" : extra_line + "\n") + "[Peer]\nPublicKey = " + kPeerKey +
           "\nEndpoint = " + endpoint + "\nAllowedIPs = 0.0.0.0/0, ::/0\n";
}

// Records every command line; `sc start` answers "cannot accept control"
// (1061, as sc prints it) for its first `busy_starts` runs, then `start`.
class ScRunner final : public CommandRunner {
  public:
    // Output limit and timeout are ignored. Anything other than `sc start` succeeds with empty
    // output, so a test controls just the start.
    ToolResult run(std::string_view line, size_t, std::chrono::milliseconds) override {
        lines.emplace_back(line);
        if (line.find("sc start") == std::string_view::npos)
            return {ToolResult::End::exited, 0, {}};
        // Counts down per start: with busy_starts at 2, two starts answer 1061 and the third gets
        // `start`.
        if (busy_starts > 0) {
            --busy_starts;
            return {ToolResult::End::exited, 1061,
                    "[SC] StartService FAILED 1061:\r\n\r\nThe service cannot accept control "
                    "messages at this time.\r\n"};
        }
        return start;
    }
    std::vector<std::string> lines;
    int busy_starts = 0;
    // The answer once the busy runs are used up; tests replace it to play other outcomes.
    ToolResult start{ToolResult::End::exited, 0, "SERVICE_NAME: WireGuardTunnel$TirnVPN\r\n"};
};

// WireGuard with the pauses at zero, the test's own user as the caller and
// a tunnel adapter that is there while `tunnel_up` says so.
class WireGuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/tirn-wgcaller-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        caller_folder_ = dir;
        // A valid configuration that the caller owns, so a test that changes one thing about a
        // call knows what caused the refusal.
        mine = caller_file("mine.conf", wg_config("198.51.100.7:51820"));
    }
    void TearDown() override {
        // The service's copy lies outside the caller's folder, at a path shared by all tests here.
        // It is removed too, as some tests expect that no copy exists when they begin.
        std::string cmd = "rm -rf " + caller_folder_ + " " + wg_parent();
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    // Cuts the last path component: "/x/WireGuard/Conf" would give "/x/WireGuard".
    static std::string wg_parent() {
        std::string folder = platform::wireguard_config_folder();
        return folder.substr(0, folder.rfind('/'));
    }
    // The default mode is private to the owner; a file that its group may write, such as 0620, is
    // refused.
    std::string caller_file(const std::string& name, const std::string& text, mode_t mode = 0600) {
        std::string path = caller_folder_ + "/" + name;
        write_file(path, text, mode);
        return path;
    }
    // Fixes the accepted program, tunnel name and reader. Rows that vary one of those call
    // wg.install themselves.
    std::string install(const std::string& config, const std::string& descriptor = "") {
        return wg.install(program, config, "TirnVPN", descriptor, reader);
    }

    std::string folder = "/opt/tirn";
    std::string program = "/opt/tirn/wireguard/wireguard.exe";
    std::string copy = platform::wireguard_config_folder() + "/TirnVPN.conf";
    platform::FileReader reader = platform::file_reader_for_uid(::geteuid());
    // By default the adapter is gone, so a switch goes on to the start without waiting.
    std::function<bool()> tunnel_up = [] { return false; };
    // Members are built in declaration order, so folder has to stand above this line. The lambda
    // looks up tunnel_up at call time, which lets a test replace it after wg exists.
    WireGuardTunnels wg{folder, {0ms, 0ms, 0ms}, [this] { return tunnel_up(); }};
    std::string caller_folder_, mine;
    test::Recording rec;
};

TEST_F(WireGuardTest, InstallsFromItsOwnPrivateCopy) {
    struct Case {
        // A function and not a result: the call has to run inside the loop, so that its recorded
        // lines belong to its own row.
        std::function<std::string()> call;
        std::string reply;
        Lines lines;
    };
    // The removal is expected ahead of each install, the first included, so an older tunnel of
    // that name does not get in the way.
    const std::string removal = "\"" + program + "\" /uninstalltunnelservice \"TirnVPN\"";
    const std::string installed = "\"" + program + "\" /installtunnelservice \"" + copy + "\"";
    // The rows run in order on one object. A descriptor adds the sdset line after the install,
    // since the service must exist before its rights can be set. The third row shows that a
    // program directly in the service folder is accepted as well, and its own path appears in both
    // lines.
    const Case cases[] = {
        {[&] { return install(mine); }, "OK", {removal, installed}},
        {[&] { return install(mine, kTunnelServiceSddl); },
         "OK",
         {removal, installed,
          std::string("sc sdset \"WireGuardTunnel$TirnVPN\" ") + kTunnelServiceSddl}},
        {[&] { return wg.install("/opt/tirn/wireguard.exe", mine, "TirnVPN", "", reader); },
         "OK",
         {"\"/opt/tirn/wireguard.exe\" /uninstalltunnelservice \"TirnVPN\"",
          "\"/opt/tirn/wireguard.exe\" /installtunnelservice \"" + copy + "\""}},
        // Answered for older applications; no rights change.
        {[&] { return wg.grant_config_folder(platform::wireguard_config_folder()); }, "OK", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.reply);
        EXPECT_EQ(rec.runner.take(), c.lines);
    }
    EXPECT_EQ(slurp(copy), slurp(mine));
    // The copy holds the private key: root's alone, in folders only root opens.
    const std::pair<std::string, unsigned> modes[] = {
        {copy, 0600u}, {platform::wireguard_config_folder(), 0700u}, {wg_parent(), 0700u}};
    for (const auto& [path, mode] : modes) {
        struct stat st;
        // lstat looks at the entry itself, so a link in its place would not pass with the mode of
        // its target.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, mode) << path;
        EXPECT_EQ(st.st_uid, ::geteuid()) << path;
    }
    EXPECT_NE(slurp(log_path()).find("] WG tunnel installed: TirnVPN\n"), std::string::npos);

    // With the tunnel service gone, so is the copy.
    EXPECT_EQ(wg.uninstall(program, "TirnVPN"), "OK");
    // The service is stopped before it is removed.
    EXPECT_EQ(rec.runner.take(), (Lines{"net stop \"WireGuardTunnel$TirnVPN\"", removal}));
    EXPECT_NE(::access(copy.c_str(), F_OK), 0);
}

TEST_F(WireGuardTest, AnythingElseIsDeniedWritesNoCopyAndRunsNothing) {
    std::string sddl = kTunnelServiceSddl;
    std::string off_by_one = sddl;
    off_by_one[off_by_one.size() - 3] = 'B';  // ...;;;IU) -> ...;;;BU)
    std::string link = caller_folder_ + "/link.conf";
    // The target is a file that would be accepted, so the refusal is due to the link.
    ASSERT_EQ(::symlink(mine.c_str(), link.c_str()), 0);
    std::string fifo = caller_folder_ + "/fifo.conf";
    // A plain blocking open of a pipe without a writer would hang, so this row also shows that the
    // reader does not wait on it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string roots = caller_file("roots.conf", wg_config("198.51.100.7:51820"));
    // Reads with another uid's rights; the file above has mode 0600 and belongs to the test's
    // user, so this caller may not read it.
    const platform::FileReader as_nobody = platform::file_reader_for_uid(65534);
    struct Case {
        std::function<std::string()> call;
        std::string reason;  // logged after "Refused <verb>: "
    };
    // The rows go from program and descriptor to tunnel name, file access and file content, and
    // those before the file rows use a good file so that just one argument is wrong. Names must
    // match in case too: "tirnvpn" is refused. Uninstall and switch appear among them because they
    // make the same checks as install.
    const Case cases[] = {
        {[&] { return wg.install("/usr/bin/wireguard.exe", mine, "TirnVPN", "", reader); },
         "not a known WireGuard program"},
        {[&] { return wg.install("/opt/tirn/wireguard/wg.exe", mine, "TirnVPN", "", reader); },
         "not a known WireGuard program"},
        {[&] { return install(mine, off_by_one); }, "not the tunnel service's security descriptor"},
        {[&] { return install(mine, sddl + "(A;;GA;;;WD)"); },
         "not the tunnel service's security descriptor"},
        {[&] { return wg.uninstall("/bin/sh", "TirnVPN"); }, "not a known WireGuard program"},
        // Another tunnel by name.
        {[&] { return wg.install(program, mine, "Other", "", reader); },
         "not the application's tunnel"},
        {[&] { return wg.install(program, mine, "tirnvpn", "", reader); },
         "not the application's tunnel"},
        {[&] { return wg.install(program, mine, "", "", reader); }, "not the application's tunnel"},
        {[&] { return wg.uninstall(program, "Other"); }, "not the application's tunnel"},
        {[&] { return wg.uninstall(program, ""); }, "not the application's tunnel"},
        // Files the caller cannot hand over: one reason for all of them.
        {[&] { return wg.install(program, roots, "TirnVPN", "", as_nobody); },
         "the configuration cannot be read with the caller's rights"},
        {[&] { return install(link); },
         "the configuration cannot be read with the caller's rights"},
        {[&] { return install(fifo); },
         "the configuration cannot be read with the caller's rights"},
        {[&] { return install(caller_file("shared.conf", wg_config("198.51.100.7:1"), 0620)); },
         "the configuration cannot be read with the caller's rights"},
        {[&] { return install(caller_folder_ + "/missing.conf"); },
         "the configuration cannot be read with the caller's rights"},
        {[&] { return install("mine.conf"); },
         "the configuration cannot be read with the caller's rights"},
        {[&] { return wg.install(program, mine, "TirnVPN", "", {}); },
         "the caller cannot hand the service files"},
        // Files that fail the check.
        {[&] {
             return install(
                 caller_file("up.conf", wg_config("198.51.100.7:51820", "PostUp = touch /tmp/x")));
         },
         "the configuration: line 4: PostUp is not allowed"},
        {[&] {
             return install(
                 caller_file("table.conf", wg_config("198.51.100.7:51820", "Table = off")));
         },
         "the configuration: line 4: Table is not allowed"},
        {[&] {
             return install(caller_file("unknown.conf", wg_config("198.51.100.7:51820", "Jc = 4")));
         },
         "the configuration: line 4: unknown key"},
        {[&] { return install(caller_file("empty.conf", "")); },
         "the configuration: no [Interface] section"},
        {[&] {
             return wg.switch_config(
                 caller_file("down.conf", wg_config("198.51.100.7:51820", "PreDown = x")), reader);
         },
         "the configuration: line 4: PreDown is not allowed"},
        {[&] { return wg.switch_config(link, reader); },
         "the configuration cannot be read with the caller's rights"},
    };
    for (const Case& c : cases) {
        // One reply for all refusals, so the caller does not learn which check failed; the log
        // tells it.
        EXPECT_EQ(c.call(), "ERROR|Access denied") << c.reason;
        EXPECT_TRUE(rec.runner.take().empty()) << c.reason;
        // TearDown clears the copy's folder, so a file here could come just from this test.
        EXPECT_NE(::access(copy.c_str(), F_OK), 0) << c.reason;
        std::string log = slurp(log_path());
        // The leading colon and the closing newline pin down the whole reason and leave the verb
        // before it open.
        EXPECT_NE(log.find(": " + c.reason + "\n"), std::string::npos) << c.reason;
        // Many of the files above contain the key, and messages about their lines must not quote
        // it.
        EXPECT_EQ(log.find(kPrivateKey), std::string::npos) << "no key in the log";
    }
}

TEST_F(WireGuardTest, FastSwitchReplacesTheCopyUnderTheStoppedService) {
    ScRunner runner;
    // From here commands go to this runner, so the checks read runner.lines and not rec.
    ScopedRunner scope(runner);
    const Lines stop_start = {"sc stop \"WireGuardTunnel$TirnVPN\"",
                              "sc start \"WireGuardTunnel$TirnVPN\""};
    // Puts a first copy in place for the switch to replace; its own command lines are then
    // dropped.
    ASSERT_EQ(install(mine), "OK");
    runner.lines.clear();

    // The adapter is still there for three checks after the stop: the start
    // waits for it to go.
    int checks = 0;
    tunnel_up = [&] {
        // At each check the stop has run and the start has not, which proves that the wait sits
        // between the two.
        EXPECT_EQ(runner.lines, Lines{stop_start[0]}) << "checked between the stop and the start";
        // Answers true for checks 1 to 3 and false for the fourth, hence the count of 4 below.
        return ++checks <= 3;
    };
    std::string second = caller_file("second.conf", wg_config("203.0.113.9:51820"));
    EXPECT_EQ(wg.switch_config(second, reader), "OK");
    EXPECT_EQ(runner.lines, stop_start);
    EXPECT_EQ(checks, 4);
    // The new text must be in the copy, as the service reads that file again when it starts.
    EXPECT_EQ(slurp(copy), slurp(second));
    // The lambda above expects a single recorded line, which no longer holds; the rows below are
    // about start retries and need no wait for the adapter.
    tunnel_up = [] { return false; };

    struct Case {
        int busy_starts;
        ToolResult start;
        std::string reply;
        // How many `sc start` lines the row expects, the failed ones included.
        size_t starts;
    };
    const ToolResult ok{ToolResult::End::exited, 0, {}};
    // Ten busy answers and one success make 11 starts. The limit is 21: with 21 busy answers the
    // switch gives up, although the next start would have worked. Answers other than 1061 are not
    // retried, so they give one start. In the row with 2, two answers carry the full exit code and
    // 19 carry 1061 & 0xff, which is 37; all are retried because the text still says 1061.
    const Case cases[] = {
        // The service is still stopping: started once it can take controls.
        {10, ok, "OK", 11},
        {21, ok, "ERROR|Tunnel service not started", 21},
        // Already running: the stop did not take, the old server would stay.
        {0,
         {ToolResult::End::exited, 1056, "[SC] StartService FAILED 1056:\r\n"},
         "ERROR|Tunnel service not started",
         1},
        // Linux keeps 8 bits of an exit code: the printed code counts.
        {2,
         {ToolResult::End::exited, 1061 & 0xff, "[SC] StartService FAILED 1061:\r\n"},
         "ERROR|Tunnel service not started",
         21},
        {0,
         {ToolResult::End::exited, 1060 & 0xff, "[SC] StartService FAILED 1060:\r\n"},
         "ERROR|Tunnel service not started",
         1},
        {0, {ToolResult::End::not_started, -1, {}}, "ERROR|Tunnel service not started", 1},
    };
    for (const Case& c : cases) {
        runner.lines.clear();
        runner.busy_starts = c.busy_starts;
        // `start` keeps its value between rows, so both settings are made anew for each one.
        runner.start = c.start;
        EXPECT_EQ(wg.switch_config(mine, reader), c.reply) << c.busy_starts;
        Lines expected = {stop_start[0]};
        // One stop, then c.starts copies of the start line: a retry repeats the start and not the
        // stop.
        expected.insert(expected.end(), c.starts, stop_start[1]);
        EXPECT_EQ(runner.lines, expected) << c.busy_starts;
    }
    std::string log = slurp(log_path());
    for (const char* line :
         {"] WG fast switch: stopping the tunnel service\n", "] WG fast switch: sc start exit=0\n",
          "] WG tunnel configuration replaced: TirnVPN\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    // A refused configuration leaves the running tunnel and its copy alone.
    runner.lines.clear();
    // Compared afterwards to show that the refused file did not touch the working configuration.
    std::string before = slurp(copy);
    EXPECT_EQ(wg.switch_config(caller_file("bad.conf", "[Interface]\nSaveConfig = true\n"), reader),
              "ERROR|Access denied");
    // The check comes before `sc stop`, so a bad file does not interrupt a running tunnel.
    EXPECT_TRUE(runner.lines.empty());
    EXPECT_EQ(slurp(copy), before);
}

TEST_F(WireGuardTest, ACopyThatCannotBeWrittenInstallsNothing) {
    // WireGuard's folder is a link someone else could point anywhere.
    ASSERT_EQ(::mkdir(wg_parent().c_str(), 0700), 0);
    // The link leads to a folder the caller can write, so following it would put the private key
    // there.
    ASSERT_EQ(::symlink(caller_folder_.c_str(), platform::wireguard_config_folder().c_str()), 0);
    // A different reply from a refusal: the configuration passed its checks, and writing the copy
    // failed.
    EXPECT_EQ(install(mine), "ERROR|Tunnel configuration not written");
    EXPECT_EQ(wg.switch_config(mine, reader), "ERROR|Tunnel configuration not written");
    // No removal and no stop ran, so a failed write leaves the existing tunnel as it was.
    EXPECT_TRUE(rec.runner.take().empty());
    // Nothing was written through the link.
    EXPECT_NE(::access((caller_folder_ + "/TirnVPN.conf").c_str(), F_OK), 0);

    // A parent others may change is not trusted either.
    std::string cmd = "rm -rf " + wg_parent();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The umask may reduce the mode given to mkdir, so the chmod below sets it exactly.
    ASSERT_EQ(::mkdir(wg_parent().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(wg_parent().c_str(), 0777), 0);
    EXPECT_EQ(install(mine), "ERROR|Tunnel configuration not written");
    EXPECT_TRUE(rec.runner.take().empty());
    EXPECT_NE(slurp(log_path())
                  .find("] WG_INSTALL_TUNNEL: cannot write the tunnel's configuration, error=13\n"),
              std::string::npos);
}

TEST(WireGuardVerbs, SwitchIsForAnyCallerWithAFile) {
    test::Recording rec;
    // A caller without administrator rights who can still hand over files of its own.
    Caller user{false, platform::file_reader_for_uid(::geteuid())};
    // No file the caller owns: refused before anything runs.
    EXPECT_EQ(dispatch("WG_SWITCH_TUNNEL|/nonexistent/TirnVPN.conf", user), "ERROR|Access denied");
    // The bare role gets the same reply.
    EXPECT_EQ(dispatch("WG_SWITCH_TUNNEL|/x/TirnVPN.conf", Caller::user), "ERROR|Access denied");
    // Without its field the verb is reported as unknown, not as denied.
    EXPECT_EQ(dispatch("WG_SWITCH_TUNNEL", user), "ERROR|Unknown command: WG_SWITCH_TUNNEL");
    EXPECT_TRUE(rec.runner.take().empty());
}

// Sends requests through dispatch as an administrator and compares the complete command lines,
// quoting and order included.
TEST(OtherLaunchers, IkeV2DriverAndServiceStartCommandLines) {
    test::Recording rec;
    const std::string profile =
        "powershell -NoProfile -Command \"Add-VpnConnection -Name 'TirnVPN_IKEv2' -ServerAddress "
        "'vpn.example.net' -TunnelType 'Ikev2' -AuthenticationMethod '%s' -EncryptionLevel "
        "'Required' -RememberCredential -Force\"";
    // Works on a copy and replaces the two characters of %s, so the template can be used for both
    // methods.
    auto with_method = [&](const std::string& m) {
        std::string p = profile;
        return p.replace(p.find("%s"), 2, m);
    };
    // These two lines follow the creation of the profile whatever the authentication method.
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
    // Read at run time, because the driver's paths depend on where the test binary lives.
    std::string sf = platform::service_folder();
    struct Case {
        std::string request;
        std::vector<std::pair<std::string, std::string>> answers;
        std::string reply;
        Lines lines;
    };
    // The recording runner exits 0 here, so the outcome has to come from the printed text: error
    // 691 becomes an error reply that repeats it, and "already connected" counts as success. An
    // empty password leaves the credentials out of the rasdial line. A quote in the user name is
    // turned down before a command is built, as it would end the quoted argument. For the status,
    // surrounding blanks are ignored and "Disconnected" must not be taken for "Connected".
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
        // Replaces the answers of the previous row; a tool without an answer gets empty output.
        rec.runner.answers = c.answers;
        EXPECT_EQ(dispatch(c.request, Caller::administrator), c.reply) << c.request;
        EXPECT_EQ(rec.runner.take(), c.lines) << c.request;
    }
    std::string log = slurp(log_path());
    // The password does appear in the rasdial line that was run, so this shows that the log does
    // not simply repeat commands.
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << "no password in the log";
    // The received command is logged without its password field. Carriage return and line feed in
    // a tool's output are written as \x0d\x0a, so the output stays on one log line; a tool that
    // prints nothing leaves an empty text after the colon.
    for (const char* line :
         {"] Received command: IKEV2_CONNECT|vpn.example.net|alice\n",
          "] IKEv2 connect: server=vpn.example.net, user=alice, auth=Eap\n",
          "] IKEv2 connect: server=vpn.example.net, user=alice, auth=MachineCertificate\n",
          "] IKEv2 rasdial: Successfully connected to TirnVPN_IKEv2.\\x0d\\x0a\n",
          "] Start service WireGuardTunnel$TirnVPN: \n", "] Installing network driver...\n",
          "] pnputil: Driver package added.\\x0d\\x0a\n", "] tapctl create: \n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The requests have the right number of fields, so the refusal comes from the caller's rights
    // and not from their form.
    for (const char* verb : {"IKEV2_CONNECT|a|b|c", "IKEV2_DISCONNECT", "START_SERVICE|x"})
        EXPECT_EQ(dispatch(verb, Caller::user), "ERROR|Access denied") << verb;
}

}  // namespace
}  // namespace tirn::service
