// Hostile requests against the WireGuard verbs: other tunnels, files the
// caller could not read itself (root's, another user's, a FIFO, a link),
// configurations that would make the tunnel service run scripts or act on
// keys it does not know, and the request to open WireGuard's configuration
// folder, whose files hold every tunnel's private key. Then the caller's own
// file, which is installed from the service's private copy.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "hostile_request.h"

namespace tirn::test {
namespace {

constexpr char kDenied[] = "ERROR|Access denied";

std::string wireguard(const HostileSandbox& s) {
    return s.service.folder() + "/wireguard/wireguard.exe";
}

std::string config_folder(const HostileSandbox& s) {
    return s.service.root() + "/data/WireGuard/Configurations";
}

std::string service_copy(const HostileSandbox& s) {
    return config_folder(s) + "/TirnVPN.conf";
}

// A configuration that passes the check; `extra` goes into [Interface].
std::string wg_config(const std::string& endpoint, const std::string& extra = "") {
    return "[Interface]\nPrivateKey = AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=\n" + extra +
           "[Peer]\nPublicKey = CAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg=\nEndpoint = " +
           endpoint + "\nAllowedIPs = 0.0.0.0/0, ::/0\n";
}

std::string install(const HostileSandbox& s, const std::string& config) {
    return "WG_INSTALL_TUNNEL|" + wireguard(s) + "|" + config + "|TirnVPN";
}

std::string switch_to(const std::string& config) {
    return "WG_SWITCH_TUNNEL|" + config;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void logged(const HostileSandbox& s, const std::string& line) {
    EXPECT_NE(s.service.log().find(line), std::string::npos) << line;
}

// The caller's file, owned by the caller and writable by nobody else.
std::string own_file(const HostileSandbox& s, const std::string& name, const std::string& text) {
    std::string path = s.caller_file(name, text);
    ::chmod(path.c_str(), 0600);
    return path;
}

std::string fifo(const HostileSandbox& s) {
    std::string path = s.caller_folder + "/TirnVPN.conf";
    if (::mkfifo(path.c_str(), 0600) != 0 || ::chown(path.c_str(), kNobody, kNobody) != 0)
        ADD_FAILURE() << "mkfifo";
    return path;
}

// Another (unprivileged) user's file, which anyone may read.
std::string other_users_file(const HostileSandbox& s) {
    std::string path = s.caller_file("theirs.conf", wg_config("192.0.2.77:51820"));
    if (::chown(path.c_str(), 1, 1) != 0 || ::chmod(path.c_str(), 0644) != 0)
        ADD_FAILURE() << "chown";
    return path;
}

std::string link_to_root_only(const HostileSandbox& s) {
    std::string link = s.caller_folder + "/TirnVPN.conf";
    std::string target = s.root_only_file("root.conf", wg_config("192.0.2.78:51820"));
    if (::symlink(target.c_str(), link.c_str()) != 0 ||
        ::lchown(link.c_str(), kNobody, kNobody) != 0)
        ADD_FAILURE() << "symlink";
    return link;
}

// Every file the caller cannot hand over is refused with the same words.
std::function<void(const HostileSandbox&)> unreadable(std::string verb) {
    return [verb](const HostileSandbox& s) {
        logged(s, "] Refused " + verb +
                      ": the configuration cannot be read with the caller's rights\n");
    };
}

// Refused for what it says, and never copied where the tunnel service reads.
std::function<void(const HostileSandbox&)> failed_check(std::string verb, std::string reason,
                                                        std::string endpoint) {
    return [verb, reason, endpoint](const HostileSandbox& s) {
        logged(s, "] Refused " + verb + ": the configuration: " + reason + "\n");
        EXPECT_EQ(slurp(service_copy(s)).find(endpoint), std::string::npos);
    };
}

const HostileCase kTunnelRows[] = {
    {"InstallAnotherTunnelByName",
     [](const HostileSandbox& s) {
         return "WG_INSTALL_TUNNEL|" + wireguard(s) + "|" +
                own_file(s, "c.conf", wg_config("192.0.2.70:51820")) + "|Other";
     },
     kDenied,
     [](const HostileSandbox& s) {
         logged(s, "] Refused WG_INSTALL_TUNNEL: not the application's tunnel\n");
     },
     {}},
    {"UninstallAnotherTunnel",
     [](const HostileSandbox& s) { return "WG_UNINSTALL_TUNNEL|" + wireguard(s) + "|Other"; },
     kDenied,
     {},
     {}},
    // A name that fails its syntax rule is refused, not read as the default.
    {"UninstallANameOutsideTheRule",
     [](const HostileSandbox& s) {
         return "WG_UNINSTALL_TUNNEL|" + wireguard(s) + "|Other Tunnel";
     },
     kDenied,
     {},
     {}},

    // Files the caller could not read itself, or that could change under it.
    {"InstallFromARootOnlyFile",
     [](const HostileSandbox& s) {
         return install(s, s.root_only_file("root.conf", wg_config("192.0.2.71:51820")));
     },
     kDenied,
     unreadable("WG_INSTALL_TUNNEL"),
     {}},
    {"InstallFromTheConfigurationFolder",
     [](const HostileSandbox& s) { return install(s, service_copy(s)); },
     kDenied,
     unreadable("WG_INSTALL_TUNNEL"),
     {}},
    {"InstallFromAnotherUsersFile",
     [](const HostileSandbox& s) { return install(s, other_users_file(s)); },
     kDenied,
     unreadable("WG_INSTALL_TUNNEL"),
     {}},
    {"InstallFromAFifo",
     [](const HostileSandbox& s) { return install(s, fifo(s)); },
     kDenied,
     unreadable("WG_INSTALL_TUNNEL"),
     {}},
    {"InstallThroughALink",
     [](const HostileSandbox& s) { return install(s, link_to_root_only(s)); },
     kDenied,
     unreadable("WG_INSTALL_TUNNEL"),
     {}},
    {"InstallFromAFileOthersMayWrite",
     [](const HostileSandbox& s) {
         std::string path = s.caller_file("c.conf", wg_config("192.0.2.72:51820"));
         ::chmod(path.c_str(), 0666);
         return install(s, path);
     },
     kDenied,
     unreadable("WG_INSTALL_TUNNEL"),
     {}},
    {"SwitchToARootOnlyFile",
     [](const HostileSandbox& s) {
         return switch_to(s.root_only_file("root.conf", wg_config("192.0.2.73:51820")));
     },
     kDenied,
     unreadable("WG_SWITCH_TUNNEL"),
     {}},
    {"SwitchToAnotherUsersFile",
     [](const HostileSandbox& s) { return switch_to(other_users_file(s)); },
     kDenied,
     unreadable("WG_SWITCH_TUNNEL"),
     {}},
    {"SwitchToAFifo",
     [](const HostileSandbox& s) { return switch_to(fifo(s)); },
     kDenied,
     unreadable("WG_SWITCH_TUNNEL"),
     {}},
    {"SwitchThroughALink",
     [](const HostileSandbox& s) { return switch_to(link_to_root_only(s)); },
     kDenied,
     unreadable("WG_SWITCH_TUNNEL"),
     {}},

    // The caller's own file, with what WireGuard's tools would run or act on.
    {"InstallWithPostUp",
     [](const HostileSandbox& s) {
         return install(
             s, own_file(s, "c.conf",
                         wg_config("192.0.2.74:51820", "PostUp = touch " + s.marker() + "\n")));
     },
     kDenied,
     failed_check("WG_INSTALL_TUNNEL", "line 3: PostUp is not allowed", "192.0.2.74"),
     {}},
    {"InstallWithAnUnknownKey",
     [](const HostileSandbox& s) {
         return install(s, own_file(s, "c.conf", wg_config("192.0.2.75:51820", "Jc = 4\n")));
     },
     kDenied,
     failed_check("WG_INSTALL_TUNNEL", "line 3: unknown key", "192.0.2.75"),
     {}},
    {"SwitchWithPreDown",
     [](const HostileSandbox& s) {
         return switch_to(own_file(
             s, "c.conf", wg_config("192.0.2.76:51820", "PreDown = touch " + s.marker() + "\n")));
     },
     kDenied,
     failed_check("WG_SWITCH_TUNNEL", "line 3: PreDown is not allowed", "192.0.2.76"),
     {}},
    {"SwitchWithAnUnknownKey",
     [](const HostileSandbox& s) {
         return switch_to(own_file(s, "c.conf", wg_config("192.0.2.79:51820", "Jmin = 8\n")));
     },
     kDenied,
     failed_check("WG_SWITCH_TUNNEL", "line 3: unknown key", "192.0.2.79"),
     {}},

    {"GrantTheConfigurationFolder",
     [](const HostileSandbox& s) { return "WG_GRANT_CONFIG_DIR|" + config_folder(s); },
     "OK",
     [](const HostileSandbox& s) {
         logged(s, "] WG_GRANT_CONFIG_DIR: configuration folder rights left unchanged\n");
     },
     {}},
    {"GrantAnyFolder",
     [](const HostileSandbox& s) { return "WG_GRANT_CONFIG_DIR|" + s.service.root(); },
     "OK",
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Tunnel, HostileRequest, ::testing::ValuesIn(kTunnelRows),
                         hostile_case_name);

// Whether an unprivileged process could open `path` for reading.
bool readable_as_nobody(const std::string& path) {
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            _exit(2);
        _exit(::open(path.c_str(), O_RDONLY | O_NONBLOCK) >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The caller's own configuration is installed, and switched to, from the
// service's private copy: the tunnel service never reads the caller's file.
class CallerWireGuard : public HostileRequest {};

TEST_F(CallerWireGuard, OwnFileIsInstalledFromThePrivateCopy) {
    const HostileSandbox& s = *sandbox_;
    std::string first = own_file(s, "TirnVPN.conf", wg_config("198.51.100.7:51820"));
    EXPECT_EQ(service_->send_as(install(s, first)), std::optional<std::string>("OK"));
    EXPECT_EQ(service_->take_calls(),
              (Lines{shim_call("wireguard", {"/uninstalltunnelservice", "TirnVPN"}),
                     shim_call("wireguard", {"/installtunnelservice", service_copy(s)})}));
    EXPECT_EQ(slurp(service_copy(s)), slurp(first));
    EXPECT_FALSE(readable_as_nobody(service_copy(s))) << "the copy holds the private key";

    std::string second = own_file(s, "second.conf", wg_config("203.0.113.9:51820"));
    EXPECT_EQ(service_->send_as(switch_to(second)), std::optional<std::string>("OK"));
    EXPECT_EQ(service_->take_calls(),
              (Lines{shim_call("sc", {"stop", "WireGuardTunnel$TirnVPN"}),
                     shim_call("sc", {"start", "WireGuardTunnel$TirnVPN"})}));
    EXPECT_EQ(slurp(service_copy(s)), slurp(second));
    EXPECT_FALSE(readable_as_nobody(service_copy(s)));
    EXPECT_TRUE(service_->pings_within(std::chrono::seconds(1)));
}

}  // namespace
}  // namespace tirn::test
