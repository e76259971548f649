// The command pipe on Linux: an AF_UNIX SOCK_SEQPACKET socket. Message
// boundaries are kept like a message-mode named pipe, and the peer's identity
// comes from the kernel (SO_PEERCRED).
#include "platform/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tirn::platform {

namespace {

constexpr char kDefaultPipe[] = "/run/tirnvpn/TirnVPNService.sock";

int wait_fd(int fd, short events, std::chrono::milliseconds limit) {
    pollfd pfd{fd, events, 0};
    int rc;
    do {
        rc = ::poll(&pfd, 1, int(limit.count()));
    } while (rc < 0 && errno == EINTR);
    return rc;
}

class SocketClient final : public PipeClient {
  public:
    explicit SocketClient(int fd) : fd_(fd) {}
    ~SocketClient() override { ::close(fd_); }

    ReadResult read_message(char* buffer, size_t capacity,
                            std::chrono::milliseconds limit) override {
        iovec iov{buffer, capacity};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int ready = wait_fd(fd_, POLLIN, limit);
            if (ready == 0) return {ReadStatus::timed_out, 0};
            if (ready < 0) return {ReadStatus::failed, 0};
            n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
        }
        // A message longer than the buffer fails the read, as it does on a
        // message-mode pipe.
        if (n <= 0 || (msg.msg_flags & MSG_TRUNC)) return {ReadStatus::failed, 0};
        return {ReadStatus::ok, size_t(n)};
    }

    bool write_message(std::string_view reply, std::chrono::milliseconds limit) override {
        // A zero-length reply is still one (empty) message.
        ssize_t n = ::send(fd_, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (wait_fd(fd_, POLLOUT, limit) <= 0) return false;
            n = ::send(fd_, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        return n == ssize_t(reply.size());
    }

    bool caller_is_admin() override {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
        return cred.uid == 0;
    }

  private:
    int fd_;
};

// The socket's folder must belong to us and be closed to writes by others;
// otherwise someone else could replace the socket under our name.
bool prepare_folder(const std::string& path, unsigned long& error) {
    std::string folder = path.substr(0, path.rfind('/'));
    if (folder.empty()) folder = "/";
    ::mkdir(folder.c_str(), 0755);
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) {
        error = unsigned(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        error = EACCES;
        return false;
    }
    return true;
}

class SocketListener final : public PipeListener {
  public:
    ~SocketListener() override {
        if (fd_ >= 0) ::close(fd_);
    }

    AcceptResult accept(const StopEvent& stop) override {
        if (fd_ < 0) {
            unsigned long error = 0;
            if (!open_listener(error)) return {AcceptStatus::create_failed, error, nullptr};
        }
        pollfd fds[2] = {{fd_, POLLIN, 0}, {int(stop.native()), POLLIN, 0}};
        int rc = ::poll(fds, 2, -1);
        if (rc < 0) return {AcceptStatus::wait_failed, unsigned(errno), nullptr};
        if (fds[1].revents) return {AcceptStatus::stopped, 0, nullptr};
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return {AcceptStatus::wait_failed, unsigned(errno), nullptr};
        return {AcceptStatus::connected, 0, std::make_unique<SocketClient>(client)};
    }

  private:
    bool open_listener(unsigned long& error) {
        std::string path = pipe_address();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path) {
            error = ENAMETOOLONG;
            return false;
        }
        if (!prepare_folder(path, error)) return false;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = unsigned(errno);
            return false;
        }
        ::unlink(path.c_str());
        // Any local user may connect, as interactive users may open the pipe;
        // what each caller may do is decided per verb from SO_PEERCRED.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, 64) != 0) {
            error = unsigned(errno);
            ::close(fd);
            return false;
        }
        fd_ = fd;
        return true;
    }

    int fd_ = -1;
};

}  // namespace

std::string pipe_address() {
    const char* env = std::getenv("TIRNVPN_PIPE");
    return env && *env ? env : kDefaultPipe;
}

std::unique_ptr<PipeListener> make_pipe_listener() {
    return std::make_unique<SocketListener>();
}

}  // namespace tirn::platform
