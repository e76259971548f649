// Installing the OpenVPN data-channel driver bundled in the service folder.
#pragma once

#include <string>

#include "command_table.h"

namespace tirn::service {

std::string handle_install_driver(const Args& args);

}  // namespace tirn::service
