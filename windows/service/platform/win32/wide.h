// UTF-8 inside the service, UTF-16 at every Windows call: command lines are
// never passed through a code page, so no byte can turn into a quote.
#pragma once

#include <string>
#include <string_view>

namespace tirn::platform {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace tirn::platform
