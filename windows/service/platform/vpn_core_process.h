// The VPN core process the service starts and holds until it is stopped.
// Windows: CreateProcessW without a window in a new process group; Ctrl+Break
// asks it to end. Linux: the same command line split by the Windows rules,
// started from PATH in a process group of its own; SIGTERM to the group
// stands in for Ctrl+Break.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace tirn::platform {

class CoreProcess {
  public:
    virtual ~CoreProcess() = default;
    virtual unsigned long pid() const = 0;
    // True while the process has not ended (Windows: exit code STILL_ACTIVE).
    virtual bool running() = 0;
    // Sends Ctrl+Break to the process group and waits at most `limit` for the
    // process to end; true when it ended.
    virtual bool interrupt_and_wait(std::chrono::milliseconds limit) = 0;
    // Ends the process at once (exit code 0 on Windows).
    virtual void terminate() = 0;
};

struct CoreStart {
    std::unique_ptr<CoreProcess> process;  // null on failure
    unsigned long error = 0;               // OS error of the failed start
};

// Starts `command_line` hidden with `working_folder` as its current folder.
CoreStart start_core_process(std::string_view command_line, const std::string& working_folder);

}  // namespace tirn::platform
