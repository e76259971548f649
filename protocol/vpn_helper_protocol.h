// The dial-up helper's command line, shared by the helper (VpnHelper.exe)
// and the IKEv2 engine that runs it: the verbs, their argument lists and the
// texts the helper prints. Passwords never travel on a command line: the
// argument list keeps a password field, left empty, and the helper reads the
// password from standard input (one line, UTF-8).
//
//   VpnHelper connect TirnVPN_IKEv2 SERVER USER ""     (password on stdin)
//       -> "CONNECTED" | "DIAL_ERR:<Windows error number>"
//   VpnHelper status TirnVPN_IKEv2                     -> "CONNECTED" | "DISCONNECTED"
//   VpnHelper disconnect TirnVPN_IKEv2                 -> "DISCONNECTED" | "NOT_CONNECTED"
//   VpnHelper store-credentials TirnVPN_IKEv2 SERVER USER   (password on stdin)
//       -> "STORED" | "CRED_ERR:<Windows error number>"
//
// A malformed call prints nothing on stdout, a reason on stderr, and exits
// with kUsageExitCode.
#pragma once

#include <cstddef>

namespace tirn::protocol::vpn_helper {

inline constexpr char kProgramName[] = "VpnHelper.exe";
// The only phone-book entry the helper dials, hangs up or stores credentials
// for: the VPN profile the application keeps.
inline constexpr char kEntryName[] = "TirnVPN_IKEv2";

namespace verb {
inline constexpr char kConnect[] = "connect";
inline constexpr char kStatus[] = "status";
inline constexpr char kDisconnect[] = "disconnect";
inline constexpr char kStoreCredentials[] = "store-credentials";
}  // namespace verb

// Arguments after the verb.
inline constexpr size_t kConnectArgs = 4;           // entry, server, user, "" (password field)
inline constexpr size_t kStatusArgs = 1;            // entry
inline constexpr size_t kDisconnectArgs = 1;        // entry
inline constexpr size_t kStoreCredentialsArgs = 3;  // entry, server, user

namespace reply {
inline constexpr char kConnected[] = "CONNECTED";
inline constexpr char kDisconnected[] = "DISCONNECTED";
inline constexpr char kNotConnected[] = "NOT_CONNECTED";
inline constexpr char kDialErrorPrefix[] = "DIAL_ERR:";
inline constexpr char kStored[] = "STORED";
inline constexpr char kCredentialErrorPrefix[] = "CRED_ERR:";
}  // namespace reply

inline constexpr int kUsageExitCode = 2;

// The password line on stdin: at most this many bytes before the line feed
// (Windows' PWLEN is 256 characters; UTF-8 takes up to four bytes each).
inline constexpr size_t kMaxPasswordBytes = 1024;
// User names: Windows' UNLEN.
inline constexpr size_t kMaxUserChars = 256;
// Server host names or addresses: DNS's limit.
inline constexpr size_t kMaxServerChars = 253;

}  // namespace tirn::protocol::vpn_helper
