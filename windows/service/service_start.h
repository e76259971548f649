// Starting a Windows service by name (administrators only).
#pragma once

#include <string>

#include "command_table.h"

namespace tirn::service {

std::string handle_start_service(const Args& args);

}  // namespace tirn::service
