#include "platform/vpn_core_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/command_line_split.h"

extern char** environ;

namespace tirn::platform {

namespace {

class PosixCoreProcess final : public CoreProcess {
  public:
    explicit PosixCoreProcess(pid_t pid) : pid_(pid) {}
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
    return {std::make_unique<PosixCoreProcess>(pid), 0};
}

}  // namespace tirn::platform
