// The configuration screen against the real core: for every configuration
// of a hostile corpus the screen accepts, Debian's OpenVPN 2.6 parses the
// configuration as written and as the service writes it back, and its own
// option dump (verbosity 4) must be the same for both, show the options
// that run, load or write anything at their defaults, and the management
// interface on loopback at most. The core runs as nobody in a network
// namespace of its own, and is ended right after its dump (its CA is
// /dev/null, so it stops before any connection anyway).
//
// Needs root (for the namespace) and openvpn: exits 77 (skipped) without.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "protocol/openvpn_options.h"

namespace tirn::protocol::openvpn {
namespace {

using namespace std::chrono_literals;

struct Row {
    const char* name;
    std::string text;
    bool accepted;  // what the screen must say
};

// Dummies: the core reads them only after its dump.
const std::string kCa =
    "<ca>\nnot a certificate\n</ca>\n<cert>\nnot a certificate\n</cert>\n<key>\nnot a "
    "key\n</key>\n";
const std::string kClient = "client\ndev tun\nremote 192.0.2.1 1194\n";

const Row kCorpus[] = {
    // Profiles the service must run.
    {"ProviderProfile",
     "\xEF\xBB\xBF# Provider profile; plugin /tmp/x.so\r\nclient\r\ndev tun\r\nproto udp\r\n"
     "remote vpn1.example.net 1194\r\nremote 192.0.2.7 443 tcp-client\r\nremote-random\r\n"
     "resolv-retry infinite\r\nnobind\r\npersist-key\r\npersist-tun\r\n"
     "remote-cert-tls server\r\nverify-x509-name vpn1.example.net name\r\ncipher AES-256-CBC\r\n"
     "data-ciphers AES-256-GCM:AES-128-GCM:AES-256-CBC\r\nauth SHA512\r\nverb 3\r\nmute 20\r\n"
     "key-direction 1\r\nauth-user-pass\r\nauth-nocache\r\nredirect-gateway def1 bypass-dhcp\r\n"
     "route 10.0.0.0 255.0.0.0 net_gateway\r\ndhcp-option DNS 10.8.0.1\r\nblock-outside-dns\r\n"
     "explicit-exit-notify 2\r\n<ca>\r\nnot a certificate\r\n</ca>\r\n"
     "<tls-auth>\r\n-----BEGIN OpenVPN Static key V1-----\r\n0123\r\n"
     "-----END OpenVPN Static key V1-----\r\n</tls-auth>\r\n",
     true},
    {"WhatTheWriterWrites",
     kClient + kCa +
         "auth-user-pass \"@AUTH@\"\npersist-tun\nverb 3\n"
         "resolv-retry infinite\nremote-cert-tls server\nredirect-gateway def1 bypass-dhcp\n"
         "windows-driver ovpn-dco\npull-filter ignore \"comp-lzo\"\n"
         "pull-filter ignore \"compress\"\npull-filter ignore \"block-outside-dns\"\n"
         "block-ipv6\nconnect-retry 3 300\nconnect-timeout 30\nserver-poll-timeout 30\n"
         "keepalive 10 60\nmanagement 127.0.0.1 12345\nmanagement-query-passwords\n"
         "tls-version-min 1.2\n",
     true},
    {"QuotesEscapesAndComments",
     "client\n--dev tun ;comment\nremote \"192.0.2.1\"1194 # plugin /tmp/x.so\n"
     "verify-x509-name 'CN=a b' subject\npull-filter ignore route\\ 10.9\n"
     "pull-filter accept \"a\\\"b\"\npull-filter reject 'c\\'\n\\ nobind\n"
     "  \t;setenv opt plugin /tmp/x.so\nroute 10.1.0.0 255.255.0.0 vpn_gateway 5\n" +
         kCa,
     true},
    {"ConnectionBlocks",
     "client\ndev tun\n<connection>\nremote 192.0.2.1 1194 udp\nnobind\n</connection>\n"
     "<connection>\nremote 192.0.2.2 443\nproto tcp-client\nhttp-proxy 192.0.2.9 8080\n"
     "connect-timeout 5\n</connection>\n" +
         kCa,
     true},
    {"BlockContentThatLooksLikeOptions",
     kClient + "<ca>\nplugin /tmp/x.so\n  </ca-not>\nsetenv opt writepid /tmp/x\n</ca>\n" +
         "<auth-user-pass>\nalice\n# not a comment\n</auth-user-pass>\n",
     true},

    // Fault 1: code run through the configuration.
    {"SetenvOptPlugin", kClient + "setenv opt plugin /tmp/x.so\n" + kCa, false},
    {"SetenvOptPluginWithTabs", kClient + "setenv\topt\tplugin\t/tmp/x.so\n" + kCa, false},
    {"SetenvOptPluginInConnection",
     "client\ndev tun\n<connection>\nremote 192.0.2.1\nsetenv opt plugin /tmp/x.so\n"
     "</connection>\n" +
         kCa,
     false},
    {"SetenvOptConfig", kClient + "setenv opt config /tmp/other.ovpn\n" + kCa, false},
    {"BlockClosedByVerticalTab", kClient + "<ca>\nx\n\v</ca>\nplugin /tmp/x.so\n</ca>\n", false},
    {"BlockClosedByFormFeed", kClient + "<ca>\nx\n\f</ca>\nplugin /tmp/x.so\n</ca>\n", false},
    {"BlockClosedByCarriageReturn", kClient + "<ca>\nx\n\r</ca>\nplugin /tmp/x.so\n</ca>\n", false},
    {"TextAfterClosingTag", kClient + "<ca>\nx\n</ca> plugin /tmp/x.so\n", false},
    {"QuoteEndsTheWord", kClient + "\"plug\"in /tmp/x.so\n", false},
    {"EscapedHashIsAComment", kClient + "remote a \\#b\n" + kCa, false},
    {"LongLineSplitIntoAnOption",
     kClient + "#" + std::string(254, 'a') + "plugin /tmp/x.so\n" + kCa, false},
    {"NulHidesTheRest", kClient + std::string("verb 3\0\nplugin /tmp/x.so\n", 25) + kCa, false},
    {"IgnoreUnknownOption", kClient + "ignore-unknown-option plugin\n" + kCa, false},
    {"Config", kClient + "config /tmp/other.ovpn\n" + kCa, false},
    // Fault 2: files read or created as root.
    {"HttpProxyCredentialsFile",
     kClient + "proto tcp-client\nhttp-proxy 192.0.2.9 8080 /etc/shadow basic\n" + kCa, false},
    {"SocksProxyCredentialsFile", kClient + "socks-proxy 192.0.2.9 1080 /etc/shadow\n" + kCa,
     false},
    {"ManagementUnixSocket", kClient + "management /tmp/mgmt.sock unix\n" + kCa, false},
    {"ManagementPasswordFile", kClient + "management 127.0.0.1 12000 /etc/shadow\n" + kCa, false},
    {"ManagementOnEveryAddress", kClient + "management 0.0.0.0 12000\n" + kCa, false},
    {"Writepid", kClient + "writepid /tmp/x.pid\n" + kCa, false},
    {"SetenvOptWritepid", kClient + "setenv opt writepid /tmp/x.pid\n" + kCa, false},
};

// Option dump fields that must keep their defaults whatever is accepted:
// scripts, plugins' neighbours, files written, folders, users.
const char* const kUndefined[] = {
    "writepid",
    "up_script",
    "down_script",
    "route_script",
    "ipchange",
    "tls_verify",
    "status_file",
    "chroot_dir",
    "cd_dir",
    "username",
    "groupname",
    "dev_node",
    "key_pass_file",
    "genkey_filename",
    "management_user_pass",
    "tls_export_peer_cert_dir",
    "client_connect_script",
    "auth_user_pass_verify_script",
    "learn_address_script",
};

struct CoreRun {
    std::vector<std::string> lines;  // up to the end of the dump, normalised
    bool dumped = false;
};

// Runs the core on `config` until it has printed its option dump (or ended).
CoreRun run_core(const std::string& config) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::execlp("unshare", "unshare", "-n", "setpriv", "--reuid=65534", "--regid=65534",
                 "--clear-groups", "openvpn", "--suppress-timestamps", "--ignore-unknown-option",
                 "windows-driver", "block-outside-dns", "--config", config.c_str(), "--verb", "4",
                 "--mute", "0", "--ca", "/dev/null", nullptr);
        _exit(127);
    }
    ::close(fds[1]);
    CoreRun run;
    std::string pending;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        pending.append(buf, size_t(n));
        size_t nl;
        while (!done && (nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line.find("  config = '") == 0) continue;
            size_t at;
            while ((at = line.find(config)) != std::string::npos)
                line.replace(at, config.size(), "<config>");
            line = std::regex_replace(line, std::regex("<config>:[0-9]+"), "<config>:N");
            run.lines.push_back(line);
            if (line == "Current Parameter Settings:") run.dumped = true;
            // The title and library versions follow the dump.
            if (line.find("library versions:") == 0) done = true;
        }
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(fds[0]);
    return run;
}

std::map<std::string, std::string> dump_fields(const CoreRun& run) {
    std::map<std::string, std::string> fields;
    static const std::regex field("^  ([a-z_0-9]+) = (.*)$");
    std::smatch m;
    for (const std::string& line : run.lines)
        if (std::regex_match(line, m, field)) fields[m[1]] = m[2];
    return fields;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

class CoreDifferential : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/tirn-differential-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        folder_ = dir;
        ::chmod(folder_.c_str(), 0755);  // the core runs as nobody
    }
    void TearDown() override {
        std::string cmd = "rm -rf " + folder_;
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string write(const std::string& name, const std::string& text) {
        std::string path = folder_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), 0644);
        return path;
    }
    std::string folder_;
};

TEST_F(CoreDifferential, TheCoreSeesWhatTheScreenAccepted) {
    for (const Row& row : kCorpus) {
        SCOPED_TRACE(row.name);
        // The core checks that a credentials file exists before its dump.
        std::string text = row.text;
        if (size_t at = text.find("@AUTH@"); at != std::string::npos)
            text.replace(at, 6, write("auth file.txt", "alice\nsecret\n"));
        ScreenResult screen = screen_config(text);
        EXPECT_EQ(screen.allowed, row.accepted) << screen.reason;
        if (!screen.allowed) continue;

        // Same folder and name for both, so messages naming the file match.
        std::string path = write("c.ovpn", text);
        CoreRun original = run_core(path);
        write("c.ovpn", render_config(screen.entries));
        CoreRun rewritten = run_core(path);

        ASSERT_TRUE(original.dumped) << joined(original.lines);
        EXPECT_EQ(joined(original.lines), joined(rewritten.lines));
        std::map<std::string, std::string> fields = dump_fields(original);
        for (const char* name : kUndefined) {
            auto it = fields.find(name);
            ASSERT_NE(it, fields.end()) << name << " is missing from the dump\n"
                                        << joined(original.lines);
            EXPECT_EQ(it->second, "'[UNDEF]'") << name;
        }
        EXPECT_TRUE(fields["management_addr"] == "'[UNDEF]'" ||
                    fields["management_addr"] == "'127.0.0.1'")
            << fields["management_addr"];
        EXPECT_EQ(fields["daemon"], "DISABLED");
        EXPECT_EQ(fields["log"], "DISABLED");
        for (const std::string& line : original.lines)
            EXPECT_EQ(line.find("plugin"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace tirn::protocol::openvpn

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::puts("skip: needs root for a network namespace");
        return 77;
    }
    if (std::system("command -v openvpn >/dev/null && command -v unshare >/dev/null && "
                    "command -v setpriv >/dev/null") != 0) {
        std::puts("skip: openvpn, unshare or setpriv is missing");
        return 77;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
