// A command runner that records every command line instead of running it,
// and answers from canned outputs (first rule whose text occurs in the line).
// Every tool exits 0 unless a failure rule matches the line.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "command_runner.h"

namespace tirn::test {

class RecordingRunner final : public service::CommandRunner {
  public:
    // Lines that contain `needle` end this way instead (first match).
    struct Failure {
        std::string needle;  // "" matches every line
        service::ToolResult::End end = service::ToolResult::End::exited;
        int exit_code = 1;
    };

    service::ToolResult run(std::string_view command_line, size_t max_output,
                            std::chrono::milliseconds) override {
        lines.emplace_back(command_line);
        service::ToolResult result{service::ToolResult::End::exited, 0, {}};
        for (const Failure& f : failures)
            if (command_line.find(f.needle) != std::string_view::npos) {
                result.end = f.end;
                result.exit_code = f.exit_code;
                if (f.end == service::ToolResult::End::not_started) return result;
                break;
            }
        for (const auto& [needle, output] : answers)
            if (command_line.find(needle) != std::string_view::npos) {
                result.output = output.substr(0, max_output);
                break;
            }
        return result;
    }
    // Returns the recorded lines and starts a fresh record.
    std::vector<std::string> take() { return std::exchange(lines, {}); }

    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> answers;
    std::vector<Failure> failures;
};

// Installs a RecordingRunner for the lifetime of the object.
class Recording {
  public:
    Recording() : scope_(runner) {}
    RecordingRunner runner;

  private:
    service::ScopedRunner scope_;
};

}  // namespace tirn::test
