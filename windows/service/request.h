// Request lines: "VERB|field|field..." with at most eight fields.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "protocol/service_protocol.h"

namespace tirn::service {

inline constexpr size_t kMaxRequestBytes = protocol::kMaxRequestBytes;
inline constexpr size_t kMaxReplyBytes = protocol::kMaxReplyBytes;
inline constexpr size_t kMaxFields = protocol::kMaxFields;

// Removes any number of trailing carriage returns and line feeds.
std::string_view trim_line_breaks(std::string_view request);

struct Fields {
    std::array<std::string_view, kMaxFields> field{};
    size_t count = 0;
    std::string_view verb() const { return field[0]; }
};

// Splits on '|', at most seven times: any further '|' stays in the eighth
// field. Empty fields are kept. The views point into `line`.
Fields split_fields(std::string_view line);

}  // namespace tirn::service
