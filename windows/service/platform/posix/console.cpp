#include "platform/console.h"

#include <cstdio>

namespace tirn::platform {

void print_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace tirn::platform
