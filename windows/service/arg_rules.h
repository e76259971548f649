// Syntax rules for every request argument that can end up in a command line
// or a path. An argument that fails its rule is treated as absent.
#pragma once

#include <string_view>

namespace tirn::service {

enum class ArgRule {
    any,              // not checked: read as a number, or reaches no command line
    address_list,     // kill-switch allow-lists
    port_list,        // DNS lock UDP ports
    dns_server_list,  // SET_DNS servers
    adapter_name,     // adapter names placed inside quotes in commands
    path,             // program, configuration and folder paths
    tunnel_name,      // WireGuard tunnel names
    security_descriptor,
    service_name,    // START_SERVICE
    server_address,  // IKEv2 server
    credential,      // IKEv2 user name and password
    auth_method,     // IKEv2 authentication method
};

bool passes(ArgRule rule, std::string_view value);

// Interface indexes and similar numbers: leading decimal digits, otherwise 0.
unsigned long read_number(std::string_view value);

}  // namespace tirn::service
