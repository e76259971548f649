// Paths the service checks before it lets a caller's path reach a privileged
// program, and the root-only folder where it keeps its own copies of files a
// caller handed in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tirn::platform {

// The full path with "." and ".." resolved and separators unified, without
// touching the file system's links; empty when the path cannot be made full.
std::string normalize_path(std::string_view path);

// Both paths normalised; compared without regard to case on Windows.
bool same_path(std::string_view a, std::string_view b);

// Whether `path` lies strictly below `folder` (both normalised).
bool path_inside(std::string_view folder, std::string_view path);

// WireGuard's configuration folder: %ProgramData%\WireGuard\Configurations on
// Windows; "WireGuard/Configurations" beside the data folder on Linux.
std::string wireguard_config_folder();

// Reads at most `max_bytes` of a file; nullopt when it cannot be read or is
// larger than that. `error` receives the OS error on failure.
std::optional<std::string> read_small_file(const std::string& path, size_t max_bytes,
                                           unsigned long* error);

// Creates (or re-secures) `name` inside the data folder so that only the
// service's own account and administrators can write to it (Linux: owned by
// the service's user, mode 0700). Returns the folder, or nullopt with the OS
// error when it cannot be made private (for example it is a link, or belongs
// to someone else).
std::optional<std::string> private_folder(std::string_view name, unsigned long* error);

// WireGuard's configuration folder (wireguard_config_folder()), made ready
// for the service's own copy of the tunnel's configuration, which holds its
// private key. A missing folder, and a missing parent, is created so that
// only LocalSystem and Administrators can open it (Linux: the service's user,
// 0700). An existing one is used only when it is a real folder (no link)
// that they own, inside a parent that nobody else can rename or empty; its
// rights are then set to those again. Nullopt with the OS error otherwise.
std::optional<std::string> private_wireguard_folder(unsigned long* error);

// Writes `content` as a new file in a private folder, replacing any earlier
// file of that name without following links. Returns 0 or the OS error.
unsigned long write_private_file(const std::string& path, std::string_view content);

// Deletes a file; a missing file is not an error.
void delete_file(const std::string& path);

}  // namespace tirn::platform
