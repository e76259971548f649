#include "platform/console.h"

#include <cstdio>
#include <cwchar>

#include "platform/win32/wide.h"

namespace tirn::platform {

void print_line(std::string_view text) {
    std::fputws(to_wide(text).c_str(), stdout);
    std::fputwc(L'\n', stdout);
    std::fflush(stdout);
}

}  // namespace tirn::platform
