// The real service program in console mode with the Windows tool shims first
// on its PATH, driven over its real socket. It runs from a folder of its own
// (a copy of the program with openvpn/vpncore.exe and wireguard/wireguard.exe
// beside it as shims) and, as root, in a network namespace of its own with
// one made-up physical adapter, so the adapter lists are the test's and
// nothing outside the test changes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirn::test {

using Lines = std::vector<std::string>;

// The lines of a text file ("" lines kept); none when it cannot be read.
Lines read_lines(const std::string& path);

// One shim log line, as the shim writes it.
std::string shim_call(const std::string& tool, const Lines& argv);

// The uid and gid an unprivileged caller runs as.
inline constexpr uid_t kNobody = 65534;

class ShimmedService {
  public:
    struct Options {
        // The shims' scenario (JSON); empty for the default one.
        std::string scenario;
        // When set, the service's whole PATH (no shims on it, so no bare
        // tool name can be started).
        std::optional<std::string> path;
    };
    ShimmedService() : ShimmedService(Options{}) {}
    explicit ShimmedService(Options options);
    ~ShimmedService();
    ShimmedService(const ShimmedService&) = delete;
    ShimmedService& operator=(const ShimmedService&) = delete;

    // Polls PING until it answers (bounded).
    bool wait_until_serving() const;
    // Sends `signal` to the service and waits until it has ended (SIGKILL
    // after a bounded wait). Everything it started is left as it is.
    void end_service(int signal);
    // Starts the service again on the same folders, socket and shim log.
    void restart();
    // One request as the test's own user (root in CI: an administrator).
    std::optional<std::string> send(std::string_view request) const;
    // One request from a process that dropped to `uid` before connecting.
    std::optional<std::string> send_as(std::string_view request, uid_t uid = kNobody) const;
    // Whether PING is answered within `limit`.
    bool pings_within(std::chrono::milliseconds limit) const;

    // The shim calls since the last take.
    Lines take_calls();
    std::string log() const;
    std::string core() const { return folder_ + "/openvpn/vpncore.exe"; }
    const std::string& folder() const { return folder_; }
    const std::string& data() const { return data_; }
    const std::string& root() const { return root_; }
    const std::string& socket() const { return socket_; }
    bool isolated() const { return isolated_; }
    pid_t pid() const { return pid_; }

  private:
    void launch();
    Options options_;
    std::string shims_;
    std::string root_, folder_, data_, socket_, shim_log_;
    size_t seen_ = 0;
    bool isolated_ = false;
    pid_t pid_ = -1;
};

}  // namespace tirn::test
