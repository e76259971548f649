// The firewall kill switch: outbound traffic blocked for every profile, with
// a fixed set of allow rules for what the tunnels need plus the server and
// tunnel allow-lists the application sets. The flag and the lists live for
// the life of the process; the rules and the policy outlive it in Windows.
//
// Failing closed: the flag is set, "Kill switch enabled" logged and "OK"
// replied only when every rule and the block policy were put in place. An
// arming that fails still sets the block policy (outbound traffic stays
// blocked, possibly with fewer allow rules) and replies "ERROR|<step>".
//
// Interrupted arming: a marker file in the service's private folder is
// written before arming starts and removed once the block policy is in
// place. A marker found at start-up means the last arming never got that far
// (the service was killed half-way, or the policy could not be set); the
// start-up then sets the block policy, so outbound traffic is blocked as for
// an armed kill switch left by an ended service, until KILL_SWITCH_OFF.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "command_table.h"

namespace tirn::service {

class Steps;

class KillSwitch {
  public:
    // Where the rules for the bundled WireGuard and VPN core look for them,
    // and where arming leaves its marker.
    struct Places {
        std::string service_folder;  // empty when unknown
        bool (*exists)(const std::string& path);
        // The marker file's path (its folder made private); nullopt when it
        // cannot be had. A null function: no marker at all.
        std::optional<std::string> (*arming_marker)() = nullptr;
    };
    explicit KillSwitch(Places places) : places_(std::move(places)) {}

    // `core` is the VPN core program to allow; empty means the bundled one.
    // "OK" or "ERROR|<step>".
    std::string arm(std::string_view core);
    // "OK", or "ERROR|firewall policy" when the default policy could not be
    // set again (the flag then stays as it was).
    std::string disarm();
    // Absent lists are left as stored; "ERROR: invalid ip list" leaves both.
    // While armed the rules are replaced; a rule that fails gives "ERROR|<step>".
    std::string set_allow_list(std::string_view server, std::optional<std::string_view> tunnel);
    bool armed() const { return armed_; }
    // At start-up: when an arming was interrupted, block outbound traffic.
    void block_after_interrupted_arming();

  private:
    void apply_allow_list(Steps& steps);
    std::optional<std::string> marker() const;
    Places places_;
    bool armed_ = false;
    std::string server_list_;
    std::string tunnel_list_;
};

// The service's one kill switch (service folder of the running program, the
// marker in the private "state" folder).
KillSwitch& kill_switch();

std::string handle_kill_switch_on(const Args& args);
std::string handle_kill_switch_server(const Args& args);
std::string handle_kill_switch_off(const Args& args);

}  // namespace tirn::service
