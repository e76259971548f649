// The VPN core process: started on request with a screened private copy of
// the caller's configuration, held until STOP (or until it is seen ended),
// stopped with Ctrl+Break and, after a grace period, by force.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command_table.h"
#include "platform/vpn_core_process.h"

namespace tirn::service {

// The only programs START runs: the bundled core and the standard OpenVPN
// installations, as full paths.
std::vector<std::string> known_core_locations(const std::string& service_folder);

class VpnCore {
  public:
    VpnCore(std::string service_folder, std::chrono::milliseconds stop_grace)
        : service_folder_(std::move(service_folder)), stop_grace_(stop_grace) {}
    std::string start(std::string_view core, std::string_view config);
    void stop();
    std::string status();

  private:
    std::string refuse(const char* reason);
    std::string service_folder_;
    std::chrono::milliseconds stop_grace_;
    std::unique_ptr<platform::CoreProcess> held_;
};

// The service's one core (service folder of the running program, 3 s grace).
VpnCore& vpn_core();

std::string handle_start(const Args& args);
std::string handle_stop(const Args& args);
std::string handle_status(const Args& args);

}  // namespace tirn::service
