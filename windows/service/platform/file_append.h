#pragma once

#include <string>

namespace tirn::platform {

// Appends `data` to the file with one write, creating the file if needed.
// Silently does nothing when the file cannot be opened.
void append_to_file(const std::string& path, const std::string& data);

}  // namespace tirn::platform
