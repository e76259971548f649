// UTF-8 to and from the system's UTF-16, for the helper's Windows calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tirn::vpn_helper {

// Nothing for text that is not valid UTF-8.
std::optional<std::wstring> toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// Overwrites a wide text that held a secret.
void wipe(std::wstring& secret);

}  // namespace tirn::vpn_helper
