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
#include <mutex>
#include <optional>
#include <string>

#include "protocol/service_protocol.h"

namespace tirn::platform {

namespace {

enum class Wait { ready, timed_out, stopped, failed };

// Waits for `events` on fd, at most `limit`; with a stop event, also until it
// is signalled.
Wait wait_fd(int fd, short events, std::chrono::milliseconds limit, const StopEvent* stop) {
    pollfd fds[2] = {{fd, events, 0}, {stop ? int(stop->native()) : -1, POLLIN, 0}};
    int rc;
    do {
        rc = ::poll(fds, stop ? 2 : 1, int(limit.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return Wait::failed;
    if (rc == 0) return Wait::timed_out;
    if (stop && fds[1].revents) return Wait::stopped;
    return Wait::ready;
}

class SocketClient final : public PipeClient {
  public:
    explicit SocketClient(int fd) : fd_(fd) {}
    ~SocketClient() override { ::close(fd_); }

    ReadResult read_message(char* buffer, size_t capacity, std::chrono::milliseconds limit,
                            const StopEvent& stop) override {
        iovec iov{buffer, capacity};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            switch (wait_fd(fd_, POLLIN, limit, &stop)) {
                case Wait::ready:
                    break;
                case Wait::timed_out:
                    return {ReadStatus::timed_out, 0};
                case Wait::stopped:
                    return {ReadStatus::stopped, 0};
                case Wait::failed:
                    return {ReadStatus::failed, 0};
            }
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
            if (wait_fd(fd_, POLLOUT, limit, nullptr) != Wait::ready) return false;
            n = ::send(fd_, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        return n == ssize_t(reply.size());
    }

    bool caller_is_admin() override {
        std::optional<ucred> cred = peer();
        return cred && cred->uid == 0;
    }

    FileReader file_reader() override {
        std::optional<ucred> cred = peer();
        return cred ? file_reader_for_uid(cred->uid) : FileReader();
    }

    std::string user() override {
        std::optional<ucred> cred = peer();
        return cred ? std::to_string(cred->uid) : std::string();
    }

    bool still_connected() override {
        // POLLHUP only once the client closed both directions: a client that
        // merely shut down its sending side still waits for the reply.
        pollfd pfd{fd_, 0, 0};
        return ::poll(&pfd, 1, 0) == 0 || (pfd.revents & (POLLHUP | POLLERR)) == 0;
    }

  private:
    // The kernel records the peer's credentials at connect; asked once.
    std::optional<ucred> peer() {
        if (!asked_) {
            asked_ = true;
            ucred cred{};
            socklen_t len = sizeof cred;
            if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) cred_ = cred;
        }
        return cred_;
    }

    int fd_;
    bool asked_ = false;
    std::optional<ucred> cred_;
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

// Several threads may wait in accept() at once: each blocks in accept4() on
// the listening socket, and the kernel hands each new connection to exactly
// one of them. interrupt() shuts the socket down, which ends every wait.
class SocketListener final : public PipeListener {
  public:
    ~SocketListener() override {
        if (fd_ >= 0) ::close(fd_);
    }

    AcceptResult accept(const StopEvent& stop) override {
        int fd = -1;
        {
            std::lock_guard guard(lock_);
            if (interrupted_) return {AcceptStatus::stopped, 0, nullptr};
            if (fd_ < 0) {
                unsigned long error = 0;
                if (!open_listener(error)) return {AcceptStatus::create_failed, error, nullptr};
            }
            fd = fd_;
        }
        int client;
        do {
            client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        } while (client < 0 && errno == EINTR && !stop.is_signalled());
        if (client >= 0)
            return {AcceptStatus::connected, 0, std::make_unique<SocketClient>(client)};
        if (stop.is_signalled()) return {AcceptStatus::stopped, 0, nullptr};
        return {AcceptStatus::wait_failed, unsigned(errno), nullptr};
    }

    void interrupt() override {
        std::lock_guard guard(lock_);
        interrupted_ = true;
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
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
            ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            error = unsigned(errno);
            ::close(fd);
            return false;
        }
        fd_ = fd;
        return true;
    }

    std::mutex lock_;
    int fd_ = -1;
    bool interrupted_ = false;
};

}  // namespace

std::string pipe_address() {
    const char* env = std::getenv(protocol::kSocketEnvironment);
    return env && *env ? env : protocol::kDefaultSocketPath;
}

std::unique_ptr<PipeListener> make_pipe_listener() {
    return std::make_unique<SocketListener>();
}

}  // namespace tirn::platform
