// The VPN credentials in Windows' credential manager: the three entries the
// profile's sign-in looks for (what `cmdkey /generic:`, `/add:` and
// `/generic:<server>` would make), written without a password on any
// command line.
#pragma once

#include <string>

namespace tirn::vpn_helper {

// Writes the three credentials for `entry` and `server`, replacing any
// earlier ones. 0, or the Windows error of the first write that failed.
unsigned long storeCredentials(const std::wstring& entry, const std::wstring& server,
                               const std::wstring& user, const std::wstring& password);

}  // namespace tirn::vpn_helper
