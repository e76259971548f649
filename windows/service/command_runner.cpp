/*
 * run_hidden(), run_trimmed() and Steps::run() all go through run_tool(), which cuts the command
 * line and hands it to the current runner, the system one unless a ScopedRunner has replaced it.
 * The first two pass on output and ignore the exit code, while Steps judges how the tool ended and
 * keeps the first failure for its reply. The current runner is one pointer shared by all threads,
 * so swap it only while no tool is being run.
 */
#include "command_runner.h"

#include <algorithm>

#include "protocol/service_protocol.h"
#include "service_log.h"

namespace tirn::service {

namespace {

// How much of a failed step's output the log keeps (the tool's own message).
constexpr size_t kFailureOutput = 200;

class SystemRunner final : public CommandRunner {
  public:
    ToolResult run(std::string_view command_line, size_t max_output,
                   std::chrono::milliseconds limit) override {
        return platform::spawn_captured(command_line, max_output, limit);
    }
};

CommandRunner*& current_runner() {
    static CommandRunner* current = &system_runner();
    return current;
}

std::string how_it_ended(const ToolResult& result) {
    switch (result.end) {
        case ToolResult::End::not_started:
            return "not started";
        case ToolResult::End::timed_out:
            return "no exit within the limit";
        case ToolResult::End::exited:
            break;
    }
    return "exit code " + std::to_string(result.exit_code);
}

}  // namespace

CommandRunner& system_runner() {
    static SystemRunner system;
    return system;
}

// Keeps the runner found in place, so nested scopes must end in reverse order; `runner` must
// outlive this object.
ScopedRunner::ScopedRunner(CommandRunner& runner) : previous_(current_runner()) {
    current_runner() = &runner;
}

ScopedRunner::~ScopedRunner() {
    current_runner() = previous_;
}

ToolResult run_tool(std::string_view command_line, size_t max_output,
                    std::chrono::milliseconds limit) {
    return current_runner()->run(command_line.substr(0, kMaxCommandLine), max_output, limit);
}

bool run_hidden(std::string_view command_line, std::string* output, size_t output_size,
                std::chrono::milliseconds limit) {
    // Leaves one byte of output_size unused, so 2048 captures at most 2047; 0 stays 0 instead of
    // wrapping to a huge size_t.
    ToolResult result = run_tool(command_line, output_size > 0 ? output_size - 1 : 0, limit);
    if (result.end == ToolResult::End::not_started) return false;
    if (output && !result.output.empty()) *output = std::move(result.output);
    return true;
}

std::string run_trimmed(std::string_view command_line) {
    std::string output;
    // The result is not checked: a tool that did not start gives an empty string, like one that
    // printed nothing.
    run_hidden(command_line, &output, 2048);
    auto is_space = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
    size_t begin = 0, end = output.size();
    while (begin < end && is_space(output[begin]))
        ++begin;
    while (end > begin && is_space(output[end - 1]))
        --end;
    return output.substr(begin, end - begin);
}

bool Steps::run(std::string_view step, std::string_view command_line, Judge judge) {
    ToolResult result = run_tool(command_line, kFailureOutput);
    // A timeout fails under both judges, while exit code 1 passes as finished but not as
    // exit_code.
    bool done = result.end == ToolResult::End::exited &&
                (judge == Judge::finished || result.exit_code == 0);
    if (done) return true;
    // The views need not end in a null character, so their lengths are passed along.
    log("Step failed (%.*s): %.*s: %s %s", int(step.size()), step.data(),
        int(std::min(command_line.size(), kMaxCommandLine)), command_line.data(),
        how_it_ended(result).c_str(), result.output.c_str());
    if (first_failed_.empty()) first_failed_ = std::string(step);
    return false;
}

std::string Steps::reply() const {
    return ok() ? std::string(protocol::reply::kOk) : protocol::reply::step_failed(first_failed_);
}

}  // namespace tirn::service
