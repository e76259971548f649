#pragma once

#include <optional>
#include <string>

namespace tirn::platform {

// The identifier the OS keeps for this machine: Windows' SQM MachineId
// registry value ("" when the value is missing); /etc/machine-id on Linux.
// nullopt when the device information cannot be read at all.
std::optional<std::string> machine_id();

}  // namespace tirn::platform
