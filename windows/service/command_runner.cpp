#include "command_runner.h"

#include "platform/process.h"

namespace tirn::service {

namespace {

class SystemRunner final : public CommandRunner {
  public:
    std::optional<std::string> run(std::string_view command_line, size_t max_output,
                                   std::chrono::milliseconds limit) override {
        return platform::spawn_captured(command_line, max_output, limit);
    }
};

}  // namespace

CommandRunner& system_runner() {
    static SystemRunner system;
    return system;
}

namespace {

CommandRunner*& current_runner() {
    static CommandRunner* current = &system_runner();
    return current;
}

}  // namespace

ScopedRunner::ScopedRunner(CommandRunner& runner) : previous_(current_runner()) {
    current_runner() = &runner;
}

ScopedRunner::~ScopedRunner() {
    current_runner() = previous_;
}

bool run_hidden(std::string_view command_line, std::string* output, size_t output_size,
                std::chrono::milliseconds limit) {
    command_line = command_line.substr(0, kMaxCommandLine);
    size_t max_output = output_size > 0 ? output_size - 1 : 0;
    std::optional<std::string> captured = current_runner()->run(command_line, max_output, limit);
    if (!captured) return false;
    if (output && !captured->empty()) *output = std::move(*captured);
    return true;
}

std::string run_trimmed(std::string_view command_line) {
    std::string output;
    run_hidden(command_line, &output, 2048);
    auto is_space = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
    size_t begin = 0, end = output.size();
    while (begin < end && is_space(output[begin]))
        ++begin;
    while (end > begin && is_space(output[end - 1]))
        --end;
    return output.substr(begin, end - begin);
}

}  // namespace tirn::service
