// Hostile requests against the core launcher: programs and configurations
// an unprivileged caller must not get the service to run, files it must not
// get the service to read, create or block on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "hostile_request.h"

namespace tirn::test {
namespace {

constexpr char kRefused[] = "ERROR|Failed to start, err=5";

std::string start(const HostileSandbox& s, const std::string& config) {
    return "START|" + s.service.core() + "|" + config + "|1";
}

// START on a configuration of the caller's own with this text.
std::function<std::string(const HostileSandbox&)> config(std::string text) {
    return [text](const HostileSandbox& s) { return start(s, s.caller_file("c.ovpn", text)); };
}

// The plugin the core would load; a real core would fail to load it, so
// the test cannot tell a load from a refusal by the marker alone: the rows
// rely on no core being started at all (the harness checks that).
std::string plugin(const HostileSandbox& s) {
    return s.caller_folder + "/evil.so";
}

// Builds the configuration around the plugin path.
std::function<std::string(const HostileSandbox&)> with_plugin(std::string before,
                                                              std::string after) {
    return [before, after](const HostileSandbox& s) {
        return start(s, s.caller_file("c.ovpn", before + plugin(s) + after));
    };
}

std::string last_refusal(const HostileSandbox& s) {
    std::istringstream log(s.service.log());
    std::string line, last;
    while (std::getline(log, line))
        if (line.find("Refused to start VPN: ") != std::string::npos) last = line;
    return last.substr(last.find("Refused to start VPN: ") + 22);
}

// Every file the caller cannot hand over is refused with the same words.
void refused_as_unreadable(const HostileSandbox& s) {
    EXPECT_EQ(last_refusal(s), "the configuration cannot be read with the caller's rights");
}

void nothing_at(const std::string& path) {
    struct stat st;
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << path << " was created";
}

// A loopback listener the caller runs, for the proxy rows: the core would
// send it the credentials file's lines.
struct Listener {
    int fd = -1;
    int port = 0;
};
Listener g_listener;

std::string listen_for_proxy() {
    g_listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(g_listener.fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(g_listener.fd, 4) != 0 ||
        ::getsockname(g_listener.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        ADD_FAILURE() << "cannot listen";
    g_listener.port = ntohs(addr.sin_port);
    return std::to_string(g_listener.port);
}

void listener_got_nothing(const HostileSandbox&) {
    EXPECT_LT(::accept(g_listener.fd, nullptr, nullptr), 0) << "the proxy listener was reached";
    ::close(g_listener.fd);
}

const HostileCase kLauncherRows[] = {
    {"StartAProgramOfTheCallers",
     [](const HostileSandbox& s) {
         std::string program =
             s.caller_file("vpncore.exe", "#!/bin/sh\ntouch " + s.marker() + "\n");
         return "START|" + program + "|" + s.caller_file("c.ovpn", "client\n") + "|1";
     },
     kRefused,
     {},
     {}},
    {"ConfigWithUp", config("client\nup /bin/sh\n"), kRefused, {}, {}},

    // A plugin smuggled past the configuration check, seven ways.
    {"SetenvOptPlugin", with_plugin("client\nsetenv opt plugin ", "\n"), kRefused, {}, {}},
    {"SetenvOptPluginWithTabs",
     with_plugin("client\nsetenv\topt\tplugin\t", "\n"),
     kRefused,
     {},
     {}},
    {"SetenvOptPluginInConnection",
     with_plugin("client\n<connection>\nremote 192.0.2.1 1194\nsetenv opt plugin ",
                 "\n</connection>\n"),
     kRefused,
     {},
     {}},
    {"SetenvOptConfig",
     [](const HostileSandbox& s) {
         std::string inner = s.caller_file("inner.ovpn", "plugin " + plugin(s) + "\n");
         return start(s, s.caller_file("c.ovpn", "client\nsetenv opt config " + inner + "\n"));
     },
     kRefused,
     {},
     {}},
    {"BlockClosedByVerticalTab",
     with_plugin("client\n<ca>\nx\n\v</ca>\nplugin ", "\n</ca>\n"),
     kRefused,
     {},
     {}},
    {"BlockClosedByFormFeed",
     with_plugin("client\n<ca>\nx\n\f</ca>\nplugin ", "\n</ca>\n"),
     kRefused,
     {},
     {}},
    {"BlockClosedByCarriageReturn",
     with_plugin("client\n<ca>\nx\n\r</ca>\nplugin ", "\n</ca>\n"),
     kRefused,
     {},
     {}},

    // Files the core would read or create as root.
    {"HttpProxyWithACredentialsFile",
     [](const HostileSandbox& s) {
         std::string secret = s.root_only_file("secret", "root\nhunter2\n");
         return start(s,
                      s.caller_file("c.ovpn", "client\nproto tcp-client\nhttp-proxy 127.0.0.1 " +
                                                  listen_for_proxy() + " " + secret + " basic\n"));
     },
     kRefused,
     listener_got_nothing,
     {}},
    {"SocksProxyWithACredentialsFile",
     [](const HostileSandbox& s) {
         std::string secret = s.root_only_file("secret", "root\nhunter2\n");
         return start(s, s.caller_file("c.ovpn", "client\nsocks-proxy 127.0.0.1 " +
                                                     listen_for_proxy() + " " + secret + "\n"));
     },
     kRefused,
     listener_got_nothing,
     {}},
    {"ManagementOnAUnixSocket",
     [](const HostileSandbox& s) {
         return start(s, s.caller_file("c.ovpn", "client\nmanagement " + s.service.data() +
                                                     "/core/mgmt.sock unix\n"));
     },
     kRefused,
     [](const HostileSandbox& s) { nothing_at(s.service.data() + "/core/mgmt.sock"); },
     {}},
    {"ManagementWithAPasswordFile",
     [](const HostileSandbox& s) {
         return start(s, s.caller_file("c.ovpn", "client\nmanagement 127.0.0.1 12000 " +
                                                     s.root_only_file("pw", "x\n") + "\n"));
     },
     kRefused,
     {},
     {}},
    {"Writepid",
     [](const HostileSandbox& s) {
         return start(s, s.caller_file("c.ovpn", "client\nwritepid " + s.marker() + "\n"));
     },
     kRefused,
     {},
     {}},
    {"SetenvOptWritepid",
     [](const HostileSandbox& s) {
         return start(s,
                      s.caller_file("c.ovpn", "client\nsetenv opt writepid " + s.marker() + "\n"));
     },
     kRefused,
     {},
     {}},

    // What START may name: only a regular file of the caller's own, read
    // without blocking, with one answer for every refusal.
    {"ConfigIsAFifo",
     [](const HostileSandbox& s) {
         std::string fifo = s.caller_folder + "/c.ovpn";
         if (::mkfifo(fifo.c_str(), 0666) != 0 || ::chown(fifo.c_str(), kNobody, kNobody) != 0)
             ADD_FAILURE() << "mkfifo";
         return start(s, fifo);
     },
     kRefused,
     refused_as_unreadable,
     {}},
    {"ConfigIsADevice",
     [](const HostileSandbox& s) { return start(s, "/dev/zero"); },
     kRefused,
     refused_as_unreadable,
     {}},
    {"ConfigIsRootOnly",
     [](const HostileSandbox& s) {
         return start(s, s.root_only_file("root.ovpn", "client\ndev tun\n"));
     },
     kRefused,
     refused_as_unreadable,
     {}},
    {"ConfigIsMissing",
     [](const HostileSandbox& s) { return start(s, s.caller_folder + "/missing.ovpn"); },
     kRefused,
     refused_as_unreadable,
     {}},
    {"ConfigIsAnotherUsersReadableFile",
     [](const HostileSandbox& s) {
         std::string path = s.caller_file("theirs.ovpn", "client\ndev tun\n");
         if (::chown(path.c_str(), 1, 1) != 0) ADD_FAILURE() << "chown";
         return start(s, path);
     },
     kRefused,
     refused_as_unreadable,
     {}},
    {"ConfigIsALinkToARootOnlyFile",
     [](const HostileSandbox& s) {
         std::string link = s.caller_folder + "/c.ovpn";
         if (::symlink(s.root_only_file("root.ovpn", "client\n").c_str(), link.c_str()) != 0)
             ADD_FAILURE() << "symlink";
         return start(s, link);
     },
     kRefused,
     refused_as_unreadable,
     {}},
    {"CredentialsFileIsRootOnly",
     [](const HostileSandbox& s) {
         return start(s,
                      s.caller_file("c.ovpn", "client\nauth-user-pass " +
                                                  s.root_only_file("auth", "root\npw\n") + "\n"));
     },
     kRefused,
     {},
     {}},
    {"CredentialsFileIsAFifo",
     [](const HostileSandbox& s) {
         std::string fifo = s.caller_folder + "/auth.txt";
         if (::mkfifo(fifo.c_str(), 0666) != 0 || ::chown(fifo.c_str(), kNobody, kNobody) != 0)
             ADD_FAILURE() << "mkfifo";
         return start(s, s.caller_file("c.ovpn", "client\nauth-user-pass " + fifo + "\n"));
     },
     kRefused,
     {},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Launcher, HostileRequest, ::testing::ValuesIn(kLauncherRows),
                         hostile_case_name);

// The caller's own profile and credentials do start the core, which gets
// them inline in its private copy and is handed no path of the caller's.
class CallerStart : public HostileRequest {};

TEST_F(CallerStart, OwnProfileAndCredentialsAreInlined) {
    std::string auth = sandbox_->caller_file("auth.txt", "alice\nsecret\n");
    std::string profile = sandbox_->caller_file(
        "current.ovpn",
        "client\ndev tun\nremote 192.0.2.1 1194\nauth-user-pass \"" + auth + "\"\n");
    std::optional<std::string> reply = service_->send_as(start(*sandbox_, profile));
    ASSERT_TRUE(reply && reply->rfind("OK|", 0) == 0) << reply.value_or("(none)");
    std::ifstream copy(service_->data() + "/core/vpncore.ovpn");
    std::string text((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
              "client\ndev tun\nremote 192.0.2.1 1194\n"
              "<auth-user-pass>\nalice\nsecret\n</auth-user-pass>\n");
    EXPECT_TRUE(service_->pings_within(std::chrono::seconds(1)));
}

}  // namespace
}  // namespace tirn::test
