// Tools on Linux: the Windows command line is split by the Windows rules and
// started from PATH, so recording shims can stand in for netsh and friends.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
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

// A child left running past its limit is reaped whenever it ends, so it
// never lingers as a zombie.
void reap_later(pid_t pid) {
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

ToolResult spawn_captured(std::string_view command_line, size_t max_output,
                          std::chrono::milliseconds limit) {
    ToolResult result;
    std::vector<std::string> args = split_windows_command_line(command_line);
    if (args.empty()) return result;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    pid_t pid;
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return result;
    }

    std::string& output = result.output;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + limit;
    bool exited = false;
    bool eof = false;
    char chunk[16384];
    // Drain until the child has ended and the pipe is empty, or the limit.
    while (!eof) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pfd{fds[0], POLLIN, 0};
        // Short polls so a child whose output is held open by a grandchild
        // still ends the wait as soon as the child itself has exited.
        int ready = ::poll(&pfd, 1, int(std::min<long long>(left.count(), exited ? 0 : 50)));
        if (ready > 0) {
            ssize_t n = ::read(fds[0], chunk, sizeof chunk);
            if (n > 0) {
                size_t room = max_output > output.size() ? max_output - output.size() : 0;
                output.append(chunk, std::min(room, size_t(n)));
                continue;
            }
            if (n == 0 || errno != EINTR) eof = true;
            continue;
        }
        if (exited) break;  // exited and nothing more to read right now
        if (::waitpid(pid, &status, WNOHANG) == pid) exited = true;
    }
    ::close(fds[0]);
    // The output closes a moment before the child can be reaped; wait for
    // the exit itself within what is left of the limit.
    for (auto pause = std::chrono::microseconds(100); !exited;
         pause = std::min(pause * 2, std::chrono::microseconds(20000))) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            reap_later(pid);
            break;
        } else {
            std::this_thread::sleep_for(pause);
        }
    }
    if (exited) {
        result.end = ToolResult::End::exited;
        result.exit_code = exit_code_of(status);
    } else {
        result.end = ToolResult::End::timed_out;
    }
    return result;
}

}  // namespace tirn::platform
