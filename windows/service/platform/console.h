#pragma once

#include <string_view>

namespace tirn::platform {

// Writes one line to standard output (wide text on Windows, as the console
// expects) followed by a line break.
void print_line(std::string_view text);

}  // namespace tirn::platform
