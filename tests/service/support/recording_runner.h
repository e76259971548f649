// A command runner that records every command line instead of running it,
// and answers from canned outputs (first rule whose text occurs in the line).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "command_runner.h"

namespace tirn::test {

class RecordingRunner final : public service::CommandRunner {
  public:
    std::optional<std::string> run(std::string_view command_line, size_t max_output,
                                   std::chrono::milliseconds) override {
        lines.emplace_back(command_line);
        for (const auto& [needle, output] : answers)
            if (command_line.find(needle) != std::string_view::npos)
                return output.substr(0, max_output);
        return std::string();
    }
    // Returns the recorded lines and starts a fresh record.
    std::vector<std::string> take() { return std::exchange(lines, {}); }

    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> answers;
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
