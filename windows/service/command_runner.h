// Running the Windows tools that carry out the service's changes: hidden,
// output captured, at most 30 s each. The steps that put a protection in
// place are judged by how the tool ended (Steps below); the rest by output
// text, where they are judged at all.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace tirn::service {

inline constexpr size_t kMaxCommandLine = 8191;
inline constexpr std::chrono::milliseconds kToolLimit{30000};

using platform::ToolResult;

// What actually starts a tool. The system runner is the default; tests put a
// recording runner in its place to check exact command lines.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;
    virtual ToolResult run(std::string_view command_line, size_t max_output,
                           std::chrono::milliseconds limit) = 0;
};

CommandRunner& system_runner();

// Replaces the runner for the lifetime of the object (tests only).
class ScopedRunner {
  public:
    explicit ScopedRunner(CommandRunner& runner);
    ~ScopedRunner();
    ScopedRunner(const ScopedRunner&) = delete;
    ScopedRunner& operator=(const ScopedRunner&) = delete;

  private:
    CommandRunner* previous_;
};

// Runs the command line (cut at 8191 characters) and reports how it ended,
// with at most `max_output` bytes of combined stdout and stderr.
ToolResult run_tool(std::string_view command_line, size_t max_output = 4095,
                    std::chrono::milliseconds limit = kToolLimit);

// Runs the command line (cut at 8191 characters). `output` receives at most
// output_size - 1 bytes of combined stdout and stderr and is left untouched
// when nothing was read. Returns whether the tool was started.
bool run_hidden(std::string_view command_line, std::string* output = nullptr,
                size_t output_size = 4096, std::chrono::milliseconds limit = kToolLimit);

// Runs the command and returns its output without surrounding spaces and line
// breaks (one-line answers such as a state or a gateway).
std::string run_trimmed(std::string_view command_line);

// How a protective step's run counts as done.
enum class Judge {
    // Started, ended within the limit, exit code 0 (netsh, ipconfig and
    // PowerShell all exit non-zero when the change was not made).
    exit_code,
    // Started and ended within the limit, whatever the exit code: removals,
    // where "there was nothing to remove" is a non-zero exit too.
    finished,
};

// The steps of one protective operation. Each step runs even after an earlier
// one failed (what can be put in place is); every failure is logged with its
// command and how it ended, and the first failed step names the reply.
class Steps {
  public:
    // Runs `command_line` as part of `step` (a protocol::step name); returns
    // whether it counts as done.
    bool run(std::string_view step, std::string_view command_line, Judge judge = Judge::exit_code);
    bool ok() const { return first_failed_.empty(); }
    // "OK", or "ERROR|<first failed step>".
    std::string reply() const;

  private:
    std::string first_failed_;
};

}  // namespace tirn::service
