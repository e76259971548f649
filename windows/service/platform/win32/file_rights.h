// Who may change a file or folder, judged from its owner and access list,
// and the privileges LocalSystem uses to take back one that is not its own.
#pragma once

#include <windows.h>

#include <string>

namespace tirn::platform {

// LocalSystem, Administrators or TrustedInstaller.
bool trusted_sid(PSID sid);

// Rights that change an object or what a folder holds: write or append,
// add or remove entries, delete it, change its rights or owner.
inline constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA |
                                             FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER |
                                             GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;
// Rights that move or remove a folder or what it holds (adding new entries
// aside): what matters on the folders above a program's own.
inline constexpr ACCESS_MASK kRenameRights =
    FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | MAXIMUM_ALLOWED;

// Whether only trusted accounts (and `also_trusted`, when given) hold
// `rights` on the object: its owner (who may always change its rights) is
// one of them, and no allow entry that applies to the object itself gives
// anyone else one of the rights. An entry of a kind this does not read
// counts as giving them; deny entries are not counted on.
bool only_trusted_can_change(const std::wstring& path, ACCESS_MASK rights = kChangeRights,
                             PSID also_trusted = nullptr);

// Whether the object's owner is trusted.
bool owned_by_trusted(const std::wstring& path);

// Enables a privilege the process token holds (best effort): taking
// ownership and restoring let LocalSystem repair what someone else owns.
void enable_privilege(const wchar_t* name);

}  // namespace tirn::platform
