// Files that hold a secret the outside program must read in clear (the VPN
// password for the core): created readable by the current user and the
// system only, before any byte is written. Plain C++ so the Windows side
// builds with MinGW.
#pragma once

#include <filesystem>
#include <string_view>

namespace tirn::platform {

// Replaces `path` with a new private file holding `content`. False on any
// failure (nothing of the content is then left behind).
bool write_private_file(const std::filesystem::path& path, std::string_view content);

}  // namespace tirn::platform
