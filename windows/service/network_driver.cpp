/*
 * Adds the bundled driver package with pnputil, then runs a bundled tool to create an adapter for
 * it, logging what both print.
 */
#include "network_driver.h"

#include "command_runner.h"
#include "platform/folders.h"
#include "service_log.h"

namespace tirn::service {

std::string handle_install_driver(const Args&) {
    log("Installing network driver...");
    std::string folder = platform::service_folder();
    std::string driver = platform::join_path(folder, "openvpn\\driver\\ovpndco.inf");
    std::string tool = platform::join_path(folder, "openvpn\\tapctl.exe");
    if (!platform::file_exists(tool)) tool = platform::join_path(folder, "openvpn\\vpnsetup.exe");

    std::string output;
    run_hidden("pnputil /add-driver \"" + driver + "\" /install", &output, 4096);
    log("pnputil: %s", output.c_str());
    // Keeps pnputil's text out of the next log line. The adapter comes second because its hardware
    // ID needs the driver added above.
    output.clear();
    run_hidden("\"" + tool + "\" create --hwid ovpn-dco", &output, 4096);
    log("tapctl create: %s", output.c_str());
    return reply::kOk;
}

}  // namespace tirn::service
