// The machine's network interfaces as the OS reports them: their names, and
// the byte counters of one of them (the WireGuard engine's tunnel check and
// the traffic shown in its status samples). Plain C++ so the Windows side
// builds with MinGW.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tirn::platform {

struct InterfaceCounters {
    std::uint64_t received_bytes = 0;
    std::uint64_t sent_bytes = 0;
};

// The names of the interfaces present now: the adapters' friendly names on
// Windows (the WireGuard tunnel's is the tunnel name), the interfaces of the
// calling thread's network namespace on Linux. On failure: empty, with the
// reason in `error` when given.
std::vector<std::string> interface_names(std::string* error = nullptr);

// The bytes received and sent so far by the interface named exactly `name`;
// nullopt when there is none or its counters cannot be read.
std::optional<InterfaceCounters> interface_counters(std::string_view name);

}  // namespace tirn::platform
