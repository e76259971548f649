// The VPN core process the service starts and holds until it is stopped.
// Windows: CreateProcessW without a window in a new process group, inside a
// job that ends it when the service's last handle to the job closes (the
// service ending in any way); Ctrl+Break asks it to end. Linux: the same
// command line split by the Windows rules, started from PATH in a process
// group of its own; SIGTERM to the group stands in for Ctrl+Break.
//
// A core that outlives the service anyway (Linux, or a job that could not be
// used) is found again at the next start from the record the service keeps.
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
    // When the process started, as a text that differs for every process
    // that ever has the same id (Linux: boot id and start time; Windows: the
    // creation time); empty when it could not be read.
    virtual std::string started() const = 0;
};

// What the service records about a core it started, to recognise it later.
struct CoreRecord {
    unsigned long pid = 0;
    std::string started;  // CoreProcess::started()
    std::string program;  // the core program's path
    std::string config;   // the configuration path on its command line
};

// Ends the process `record` describes, if it still runs and is still that
// process: the same start (an id reused by another process never matches)
// and, on Windows, the same program image; on Linux its command line still
// names the recorded configuration. Asks it to end first and ends it after
// `grace`. True when such a process was found.
bool end_recorded_core(const CoreRecord& record, std::chrono::milliseconds grace);

struct CoreStart {
    std::unique_ptr<CoreProcess> process;  // null on failure
    unsigned long error = 0;               // OS error of the failed start
};

// Starts `command_line` hidden with `working_folder` as its current folder.
CoreStart start_core_process(std::string_view command_line, const std::string& working_folder);

}  // namespace tirn::platform
