// Fixed folders and paths of the service. Windows: C:\ProgramData\TirnVPN and
// the program's own folder; Linux: $TIRNVPN_DATA_DIR (default /var/lib/tirnvpn).
#pragma once

#include <string>
#include <string_view>

namespace tirn::platform {

// The folder that holds service.log and the VPN core's files.
const std::string& data_folder();

// Creates the data folder if it is missing; errors are ignored. Windows:
// SYSTEM and Administrators have full control, Users read, nothing inherited;
// a folder that is already there gets those rights and owner again, and when
// others could change it, the links in it are removed and what others own in
// it is taken over. A link or file in its place is replaced by the folder.
void create_data_folder();

// Full path of the running program without the file name; empty if unknown.
std::string service_folder();

// Joins a folder and a relative path with the platform's separator.
std::string join_path(std::string_view folder, std::string_view relative);

bool file_exists(const std::string& path);

}  // namespace tirn::platform
