// Dialling, hanging up and querying one phone-book entry through the
// Windows remote-access API (the IKEv2 profile the application created).
#pragma once

#include <string>

namespace tirn::vpn_helper {

struct DialResult {
    bool connected;
    unsigned long error;  // the remote-access error number when not connected
};

// Dials `entry` of the user's phone book to `server` with the credentials,
// and waits until it is connected or has failed. An entry that is already
// connected is left as it is.
DialResult dial(const std::wstring& entry, const std::wstring& server, const std::wstring& user,
                const std::wstring& password);

// Whether `entry` has a connection that is up.
bool isConnected(const std::wstring& entry);

enum class HangUpResult { kHungUp, kNotConnected, kFailed };

// Hangs up `entry`'s connection and waits until it is gone.
HangUpResult hangUp(const std::wstring& entry, unsigned long* error);

}  // namespace tirn::vpn_helper
