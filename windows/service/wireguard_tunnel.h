// The application's WireGuard tunnel service: (re)install it, replace its
// configuration under it and restart it (a fast server switch), stop and
// remove it. Only the application's tunnel ("TirnVPN"), WireGuard's own
// program and the application's own service rights are accepted: any
// interactive user can send these verbs, and other tunnels are not theirs.
// The configuration comes from a file of the caller's, read with the
// caller's rights and checked against WireGuard's own keys (no scripts, no
// routing tables, nothing unknown); the tunnel service only ever runs on the
// service's own copy, TirnVPN.conf in WireGuard's configuration folder, which
// only SYSTEM and Administrators can open. The request to open that folder
// to interactive users (its files hold every tunnel's private key) is
// answered and changes nothing.
#pragma once

#include <chrono>
#include <functional>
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
        // Between checks that the tunnel went down, and between starts the
        // tunnel service could not take yet (fast switch).
        std::chrono::milliseconds poll{100};
    };
    // Whether the tunnel's network adapter is there.
    using TunnelProbe = std::function<bool()>;

    WireGuardTunnels(std::string service_folder, Pauses pauses);
    WireGuardTunnels(std::string service_folder, Pauses pauses, TunnelProbe tunnel_up);

    // Installs the tunnel service afresh from the service's own copy of the
    // caller's configuration `config`.
    std::string install(std::string_view program, std::string_view config, std::string_view tunnel,
                        std::string_view descriptor, const platform::FileReader& read);
    // Replaces the running tunnel's configuration with the caller's `config`
    // and restarts its service.
    std::string switch_config(std::string_view config, const platform::FileReader& read);
    std::string uninstall(std::string_view program, std::string_view tunnel);
    // "OK" without changing any rights (logged).
    std::string grant_config_folder(std::string_view folder);
    bool known_program(std::string_view program) const;

  private:
    // The caller's configuration, read with its rights and checked, written
    // as the service's own copy: the copy's path, or the reply to give.
    struct Copy {
        std::optional<std::string> path;
        std::string refusal;
    };
    Copy take_config(const char* verb, std::string_view config, const platform::FileReader& read);

    std::string service_folder_;
    Pauses pauses_;
    TunnelProbe tunnel_up_;
};

WireGuardTunnels& wireguard_tunnels();

std::string handle_wg_install_tunnel(const Args& args);
std::string handle_wg_switch_tunnel(const Args& args);
std::string handle_wg_uninstall_tunnel(const Args& args);
std::string handle_wg_grant_config_dir(const Args& args);

}  // namespace tirn::service
