// Splitting a Windows command line into arguments the way the C runtime and
// CommandLineToArgvW do, so the Linux side can start the same command lines
// the Windows side passes to CreateProcess.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tirn::platform {

std::vector<std::string> split_windows_command_line(std::string_view command_line);

}  // namespace tirn::platform
