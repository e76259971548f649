// Running the Windows tools that carry out the service's changes: hidden,
// output captured, at most 30 s each. Handlers judge success by output text,
// where they judge it at all; exit codes are not looked at.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tirn::service {

inline constexpr size_t kMaxCommandLine = 8191;
inline constexpr std::chrono::milliseconds kToolLimit{30000};

// What actually starts a tool. The system runner is the default; tests put a
// recording runner in its place to check exact command lines.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;
    // nullopt when the tool could not be started.
    virtual std::optional<std::string> run(std::string_view command_line, size_t max_output,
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

// Runs the command line (cut at 8191 characters). `output` receives at most
// output_size - 1 bytes of combined stdout and stderr and is left untouched
// when nothing was read. Returns whether the tool was started.
bool run_hidden(std::string_view command_line, std::string* output = nullptr,
                size_t output_size = 4096, std::chrono::milliseconds limit = kToolLimit);

// Runs the command and returns its output without surrounding spaces and line
// breaks (one-line answers such as a state or a gateway).
std::string run_trimmed(std::string_view command_line);

}  // namespace tirn::service
