// The OpenVPN client options a caller may hand the service for the VPN core,
// which runs as LocalSystem: one table, used by the service to screen a
// configuration before the core sees it and by the application's config
// writer so that it never writes what the service would refuse.
//
// An allow-list: options that run programs or scripts, load code (plugins,
// providers, engines), read or write files the core names (config, writepid,
// status, log, cd, askpass, key files by path, proxy credential files),
// change how the rest is read (setenv, ignore-unknown-option) or serve
// anyone but this machine's loopback are simply not in it. Certificates and
// keys come only as inline blocks; `auth-user-pass` may name a file, which
// the service reads with the caller's rights and inlines. `management` is
// 127.0.0.1 and a port, nothing else; `http-proxy` and `socks-proxy` are a
// host and a port, never a credentials file; `verb` stops at 6 (higher
// levels write key material into a log other users may read).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/openvpn_config_reader.h"

namespace tirn::protocol::openvpn {

// Whether `entry` (read at the top level, or inside <connection>) is
// allowed: empty when it is, else why not. Blank lines and comments are
// allowed; an entry the reader marked ambiguous is not.
std::string check_entry(const Entry& entry, bool in_connection = false);

// For an option entry that names a file the caller hands over (the
// credentials of `auth-user-pass`): the index of that word in `words`.
std::optional<size_t> file_argument(const Entry& entry);

struct ScreenResult {
    bool allowed = false;
    // "line N: <rule>": names a line and an option, never an argument.
    std::string reason;
    std::vector<Entry> entries;  // when allowed
};

// A whole configuration: at most kMaxConfigBytes, every entry allowed.
ScreenResult screen_config(std::string_view text);

// The configuration the core runs on, written from screened entries:
// options, inline blocks and connection blocks only, each word quoted where
// it needs it, so the core reads back exactly these entries.
std::string render_config(const std::vector<Entry>& entries);

}  // namespace tirn::protocol::openvpn
