// Whether only the system and administrators can change a file and the
// folder that holds it: the kill switch's fall-back scripts run as the
// system (scheduled task) or with elevation, so a script anyone else could
// have rewritten is never run. Windows: the owners and the DACLs (a
// non-administrator entry with any right to write, delete or change rights
// or owner refuses, as does a missing DACL); Linux: owned by root, not a
// link, writable by nobody else. Plain C++ so the Windows side builds with
// MinGW.
#pragma once

#include <filesystem>
#include <string>

namespace tirn::platform {

struct AdminOnlyCheck {
    bool admin_only = false;
    // Why not (which path, what was found); empty when admin-only.
    std::string reason;
};

AdminOnlyCheck check_admin_only(const std::filesystem::path& file);

}  // namespace tirn::platform
