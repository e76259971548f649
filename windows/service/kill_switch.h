// The firewall kill switch: outbound traffic blocked for every profile, with
// a fixed set of allow rules for what the tunnels need plus the server and
// tunnel allow-lists the application sets. The flag and the lists live for
// the life of the process; the rules and the policy outlive it in Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "command_table.h"

namespace tirn::service {

class KillSwitch {
  public:
    // Where the rules for the bundled WireGuard and VPN core look for them.
    struct Places {
        std::string service_folder;  // empty when unknown
        bool (*exists)(const std::string& path);
    };
    explicit KillSwitch(Places places) : places_(std::move(places)) {}

    // `core` is the VPN core program to allow; empty means the bundled one.
    void arm(std::string_view core);
    void disarm();
    // Absent lists are left as stored; "ERROR: invalid ip list" leaves both.
    std::string set_allow_list(std::string_view server, std::optional<std::string_view> tunnel);
    bool armed() const { return armed_; }

  private:
    void apply_allow_list();
    Places places_;
    bool armed_ = false;
    std::string server_list_;
    std::string tunnel_list_;
};

// The service's one kill switch (service folder of the running program).
KillSwitch& kill_switch();

std::string handle_kill_switch_on(const Args& args);
std::string handle_kill_switch_server(const Args& args);
std::string handle_kill_switch_off(const Args& args);

}  // namespace tirn::service
