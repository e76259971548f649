// The service socket on Linux (SOCK_SEQPACKET at $TIRNVPN_PIPE). A busy
// service queues the connection, so most of the wait for a busy pipe becomes
// the wait for the reply, within the same deadline.
#include "platform/service_pipe_exchange.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "protocol/service_protocol.h"

namespace tirn::platform {

namespace {

std::string socket_path() {
    const char* env = std::getenv(protocol::kSocketEnvironment);
    return env && *env ? env : protocol::kDefaultSocketPath;
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::optional<std::string> pipe_round_trip(std::string_view request, const PipeCall& call) {
    using clock = PipeCall::Clock;

    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return std::nullopt;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = socket_path();
    if (path.size() >= sizeof addr.sun_path) return std::nullopt;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A full backlog means the service is busy with other clients: wait for
    // room within the deadline, as a client waits for a busy named pipe.
    for (;;) {
        if (!call.wanted()) return std::nullopt;
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        if (errno != EAGAIN) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::string message = std::string(request) + "\r\n";
    if (::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL) != ssize_t(message.size()))
        return std::nullopt;

    std::string collected;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            collected.append(chunk, size_t(n));
            if (collected.find('\n') != std::string::npos) break;
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;  // the service has disconnected
        if (clock::now() >= call.deadline || call.abandoned) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (collected.empty()) return std::nullopt;
    return collected;
}

}  // namespace tirn::platform
