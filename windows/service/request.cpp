/*
 * Cuts a request line into views of the caller's text without copying, so that text must outlive
 * them.
 */
#include "request.h"

namespace tirn::service {

std::string_view trim_line_breaks(std::string_view request) {
    while (!request.empty() && (request.back() == '\r' || request.back() == '\n'))
        request.remove_suffix(1);
    return request;
}

Fields split_fields(std::string_view line) {
    Fields out;
    // Keeps the last slot for the remainder. "A|" gives "A" and "", and an empty line one empty
    // field.
    while (out.count + 1 < kMaxFields) {
        size_t bar = line.find('|');
        if (bar == std::string_view::npos) break;
        out.field[out.count++] = line.substr(0, bar);
        line.remove_prefix(bar + 1);
    }
    out.field[out.count++] = line;
    return out;
}

}  // namespace tirn::service
