// The check a WireGuard configuration must pass before the service installs a
// tunnel service (as LocalSystem) from it, and before the application hands
// it over: WireGuard's own sections and keys, nothing else, each value in its
// shape. An allow-list: whatever WireGuard's tools would act on beyond it
// (scripts, routing tables, saving the configuration back, keys of later
// versions) is refused along with everything unknown. Lines are read the way
// WireGuard reads them: '#' starts a comment, white space around keys and
// values and around list elements is dropped, keys and section names are
// compared without regard to case. Plain C++, no OS calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tirn::protocol {

// Far above any real configuration (a few hundred bytes, a few KiB with long
// route lists), small enough to read in one go.
inline constexpr size_t kMaxWireGuardConfigBytes = 64 * 1024;

struct WireGuardConfigCheck {
    bool allowed = false;
    // Why it was refused: a line number and a rule, naming only keys of
    // WireGuard's own vocabulary, never a value (values hold keys).
    std::string reason;
};

WireGuardConfigCheck check_wireguard_config(std::string_view text);

}  // namespace tirn::protocol
