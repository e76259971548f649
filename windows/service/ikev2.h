// The IKEv2 connection built into Windows: the "TirnVPN_IKEv2" profile is
// created afresh and dialled, hung up, and its state read.
#pragma once

#include <string>

#include "command_table.h"

namespace tirn::service {

std::string handle_ikev2_connect(const Args& args);
std::string handle_ikev2_disconnect(const Args& args);
std::string handle_ikev2_status(const Args& args);

// Whether the "TirnVPN_IKEv2" connection is up now, as `rasdial` lists the
// connected entries (a closed application leaves it up, relying on the
// IPv6 block).
bool ikev2_connection_up();

}  // namespace tirn::service
