// Starting a tool hidden with captured output.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tirn::platform {

// Starts `command_line` (Windows command-line syntax) with no console window,
// standard output and standard error combined into one pipe and no standard
// input. Waits for the child at most `limit`, draining its output all the
// while so a chatty child never blocks on a full pipe; keeps the first
// `max_output` bytes. A child still running at the limit is left running.
// Returns nullopt when the child could not be started.
std::optional<std::string> spawn_captured(std::string_view command_line, size_t max_output,
                                          std::chrono::milliseconds limit);

}  // namespace tirn::platform
