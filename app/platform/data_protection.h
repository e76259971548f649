// Secrets at rest, sealed for the current user: Windows DPAPI; on Linux a
// per-user key file (mode 0600) and authenticated encryption (libsodium
// secretbox). Plain C++ so the Windows side builds with MinGW.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tirn::platform {

// nullopt when sealing is not possible (no key, OS refused).
std::optional<std::string> protect_for_user(std::string_view plain);
// nullopt when the data was not sealed for this user or was altered.
std::optional<std::string> unprotect_for_user(std::string_view sealed);

}  // namespace tirn::platform
