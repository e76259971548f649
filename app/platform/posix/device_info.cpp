/*
 * Returns the first line of the system's machine-id file; an empty file gives an empty string, not
 * nullopt.
 */
#include "platform/device_info.h"

#include <fstream>

namespace tirn::platform {

std::optional<std::string> machine_id() {
    std::ifstream in("/etc/machine-id");
    if (!in) return std::nullopt;
    std::string id;
    std::getline(in, id);
    return id;
}

}  // namespace tirn::platform
