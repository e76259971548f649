// libFuzzer target: any text through the WireGuard configuration check. It
// must never crash or read out of bounds, and its verdict must stay short and
// fixed in form: a refusal's reason is built from the check's own words, so
// it can never carry a piece of the input (where the keys are).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/wireguard_config_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tirn::protocol::WireGuardConfigCheck r = tirn::protocol::check_wireguard_config(text);
    if (r.allowed != r.reason.empty()) __builtin_trap();
    if (r.reason.size() > 96) __builtin_trap();
    if (r.allowed && size > tirn::protocol::kMaxWireGuardConfigBytes) __builtin_trap();
    return 0;
}
