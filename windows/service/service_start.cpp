/*
 * Starts a Windows service through the net command and logs the output it collects.
 */
#include "service_start.h"

#include "command_runner.h"
#include "service_log.h"

namespace tirn::service {

std::string handle_start_service(const Args& args) {
    std::string name(args.get_or(1, ""));
    std::string output;
    run_hidden("net start \"" + name + "\"", &output, 4096);
    log("Start service %s: %s", name.c_str(), output.c_str());
    // The reply is the same whatever net printed; its text goes only to the log.
    return reply::kOk;
}

}  // namespace tirn::service
