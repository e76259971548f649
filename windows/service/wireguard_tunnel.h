// WireGuard tunnel services: (re)install one from a configuration file, stop
// and remove it, and open WireGuard's configuration folder to interactive
// users. Only WireGuard's own program, configurations in WireGuard's folder
// or the data folder, and the application's own service rights are accepted.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "command_table.h"

namespace tirn::service {

// The rights the application gives the tunnel service: interactive users may
// query, start and stop it; administrators have full control.
inline constexpr char kTunnelServiceSddl[] =
    "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWRPWPDTLOCRRC;;;"
    "IU)";

class WireGuardTunnels {
  public:
    struct Pauses {
        std::chrono::milliseconds after_install_step{1500};
        std::chrono::milliseconds after_stop{500};
    };
    WireGuardTunnels(std::string service_folder, Pauses pauses)
        : service_folder_(std::move(service_folder)), pauses_(pauses) {}

    std::string install(std::string_view program, std::string_view config, std::string_view tunnel,
                        std::string_view descriptor);
    std::string uninstall(std::string_view program, std::string_view tunnel);
    std::string grant_config_folder(std::string_view folder);
    bool known_program(std::string_view program) const;

  private:
    std::string service_folder_;
    Pauses pauses_;
};

WireGuardTunnels& wireguard_tunnels();

std::string handle_wg_install_tunnel(const Args& args);
std::string handle_wg_uninstall_tunnel(const Args& args);
std::string handle_wg_grant_config_dir(const Args& args);

}  // namespace tirn::service
