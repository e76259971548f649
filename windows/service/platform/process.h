// Starting a tool hidden with captured output.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tirn::platform {

// How one run of a tool ended.
struct ToolResult {
    enum class End { not_started, timed_out, exited };
    End end = End::not_started;
    // The exit code once it exited (Linux: 128 + the signal that ended it).
    int exit_code = -1;
    std::string output;
};

// Starts `command_line` (Windows command-line syntax) with no console window,
// standard output and standard error combined into one pipe and no standard
// input. Waits for the child at most `limit`, draining its output all the
// while so a chatty child never blocks on a full pipe; keeps the first
// `max_output` bytes. A child still running at the limit is left running.
// Windows: a bare tool name is the system folder's tool and nothing else; a
// name that is not there is not started.
ToolResult spawn_captured(std::string_view command_line, size_t max_output,
                          std::chrono::milliseconds limit);

}  // namespace tirn::platform
