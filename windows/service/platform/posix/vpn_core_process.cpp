#include "platform/vpn_core_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/command_line_split.h"

extern char** environ;

namespace tirn::platform {

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "<boot id>:<start time in clock ticks since boot>", or "" once the process
// is gone. The start time is field 22 of /proc/<pid>/stat, counted after the
// command name, which may itself hold spaces and parentheses.
std::string start_stamp(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return {};
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) {
            std::string boot = read_file("/proc/sys/kernel/random/boot_id");
            while (!boot.empty() && (boot.back() == '\n' || boot.back() == ' '))
                boot.pop_back();
            return boot.empty() ? std::string() : boot + ":" + field;
        }
    }
    return {};
}

bool command_line_names(pid_t pid, const std::string& argument) {
    std::string line = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find('\0', start);
        if (end == std::string::npos) end = line.size();
        if (line.compare(start, end - start, argument) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Through syscall(): some C libraries declare these without C linkage.
int open_pidfd(pid_t pid) {
    return int(::syscall(SYS_pidfd_open, pid, 0));
}
void signal_pidfd(int pidfd, int signal) {
    ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}

// Waits at most `limit` for the process behind `pidfd` to end.
bool ended_within(int pidfd, std::chrono::milliseconds limit) {
    pollfd pfd{pidfd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&pfd, 1, int(limit.count()));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

class PosixCoreProcess final : public CoreProcess {
  public:
    PosixCoreProcess(pid_t pid, std::string started) : pid_(pid), started_(std::move(started)) {}
    ~PosixCoreProcess() override {
        // Forgetting a core that still runs leaves it running, as closing the
        // handle does on Windows; it is reaped whenever it ends.
        if (!reaped_) {
            pid_t pid = pid_;
            std::thread([pid] {
                while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }).detach();
        }
    }
    unsigned long pid() const override { return static_cast<unsigned long>(pid_); }
    bool running() override { return !reap(false); }
    bool interrupt_and_wait(std::chrono::milliseconds limit) override {
        if (reap(false)) return true;
        ::kill(-pid_, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!reap(false)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    void terminate() override {
        if (reap(false)) return;
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    std::string started() const override { return started_; }

  private:
    // True once the process has ended and was reaped.
    bool reap(bool block) {
        if (reaped_) return true;
        int status;
        pid_t r;
        do {
            r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid_ || (r < 0 && errno == ECHILD)) reaped_ = true;
        return reaped_;
    }
    pid_t pid_;
    std::string started_;
    bool reaped_ = false;
};

}  // namespace

CoreStart start_core_process(std::string_view command_line, const std::string& working_folder) {
    std::vector<std::string> args = split_windows_command_line(command_line);
    if (args.empty()) return {nullptr, ENOENT};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!working_folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own, so the Ctrl+Break stand-in reaches the core
    // and whatever it started, and never the service.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {nullptr, static_cast<unsigned long>(rc)};
    // Not reaped yet, so even a core that has already exited still has its stamp.
    return {std::make_unique<PosixCoreProcess>(pid, start_stamp(pid)), 0};
}

bool end_recorded_core(const CoreRecord& record, std::chrono::milliseconds grace) {
    if (record.pid == 0 ||
        record.pid > static_cast<unsigned long>(std::numeric_limits<pid_t>::max()) ||
        record.started.empty())
        return false;
    pid_t pid = pid_t(record.pid);
    int pidfd = open_pidfd(pid);
    if (pidfd < 0) return false;
    // From here the descriptor holds this very process, whatever happens to
    // the id: check that it is the recorded one before signalling it.
    bool ours = start_stamp(pid) == record.started && command_line_names(pid, record.config);
    if (ours) {
        signal_pidfd(pidfd, SIGTERM);
        if (!ended_within(pidfd, grace)) {
            signal_pidfd(pidfd, SIGKILL);
            ended_within(pidfd, grace);
        }
    }
    ::close(pidfd);
    return ours;
}

}  // namespace tirn::platform
