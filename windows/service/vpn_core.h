// The VPN core process: started on request with a screened private copy of
// the caller's configuration, held until STOP (or until it is seen ended),
// stopped with Ctrl+Break and, after a grace period, by force.
//
// The core never outlives the service unnoticed: while one is held, a record
// of it (id, start stamp, program, configuration) sits in the private `core`
// folder. At start-up a record means the last service ended without stopping
// its core; if that very process still runs it is ended like STOP ends one
// (never adopted: the new service did not start it and knows nothing of its
// state), so there is one core at most and STATUS is true from the start.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command_table.h"
#include "platform/caller_files.h"
#include "platform/vpn_core_process.h"

namespace tirn::service {

// The only programs START runs: the bundled core and the standard OpenVPN
// installations, as full paths.
std::vector<std::string> known_core_locations(const std::string& service_folder);

class VpnCore {
  public:
    VpnCore(std::string service_folder, std::chrono::milliseconds stop_grace)
        : service_folder_(std::move(service_folder)), stop_grace_(stop_grace) {}
    // `read`: the caller's own file access (the configuration and the files
    // it names are read with it).
    std::string start(std::string_view core, std::string_view config,
                      const platform::FileReader& read);
    void stop();
    std::string status();
    // At start-up: ends the core an earlier run of the service left running.
    void end_left_core();

  private:
    std::string refuse(const char* reason);
    // Writes the record of the held core; 0 or the OS error.
    unsigned long record_held(const std::string& core, const std::string& config);
    void forget_record();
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
