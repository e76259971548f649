// The IKEv2 connection built into Windows: the "TirnVPN_IKEv2" profile is
// created afresh and dialled, hung up, and its state read.
#pragma once

#include <string>

#include "command_table.h"

namespace tirn::service {

std::string handle_ikev2_connect(const Args& args);
std::string handle_ikev2_disconnect(const Args& args);
std::string handle_ikev2_status(const Args& args);

}  // namespace tirn::service
