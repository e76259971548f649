#include "wireguard_tunnel.h"

#include <thread>
#include <vector>

#include "command_runner.h"
#include "platform/folders.h"
#include "platform/private_files.h"
#include "service_log.h"

namespace tirn::service {

namespace {

constexpr char kDefaultTunnel[] = "TirnVPN";

std::vector<std::string> known_programs(const std::string& service_folder) {
    std::vector<std::string> known;
    if (!service_folder.empty()) {
        known.push_back(platform::join_path(service_folder, "wireguard\\wireguard.exe"));
        known.push_back(platform::join_path(service_folder, "wireguard.exe"));
    }
#ifdef _WIN32
    known.push_back("C:\\Program Files\\WireGuard\\wireguard.exe");
#endif
    return known;
}

bool allowed_config(std::string_view config) {
    return platform::path_inside(platform::wireguard_config_folder(), config) ||
           platform::path_inside(platform::data_folder(), config);
}

std::string denied(const char* verb, const char* why) {
    log("Refused %s: %s", verb, why);
    return reply::kAccessDenied;
}

std::string removal_line(std::string_view program, std::string_view tunnel) {
    return "\"" + std::string(program) + "\" /uninstalltunnelservice \"" + std::string(tunnel) +
           "\"";
}

}  // namespace

bool WireGuardTunnels::known_program(std::string_view program) const {
    for (const std::string& location : known_programs(service_folder_))
        if (platform::same_path(program, location)) return true;
    return false;
}

std::string WireGuardTunnels::install(std::string_view program, std::string_view config,
                                      std::string_view tunnel, std::string_view descriptor) {
    if (!known_program(program))
        return denied("WG_INSTALL_TUNNEL", "not a known WireGuard program");
    if (!allowed_config(config))
        return denied("WG_INSTALL_TUNNEL", "the configuration is outside the allowed folders");
    if (!descriptor.empty() && descriptor != kTunnelServiceSddl)
        return denied("WG_INSTALL_TUNNEL", "not the tunnel service's security descriptor");

    std::string output;
    run_hidden(removal_line(program, tunnel), &output, 2048);
    std::this_thread::sleep_for(pauses_.after_install_step);
    run_hidden("\"" + std::string(program) + "\" /installtunnelservice \"" + std::string(config) +
               "\"");
    std::this_thread::sleep_for(pauses_.after_install_step);
    if (!descriptor.empty())
        run_hidden("sc sdset \"WireGuardTunnel$" + std::string(tunnel) + "\" " +
                   std::string(descriptor));
    log("WG tunnel installed: %s", std::string(tunnel).c_str());
    return reply::kOk;
}

std::string WireGuardTunnels::uninstall(std::string_view program, std::string_view tunnel) {
    if (!known_program(program))
        return denied("WG_UNINSTALL_TUNNEL", "not a known WireGuard program");
    run_hidden("net stop \"WireGuardTunnel$" + std::string(tunnel) + "\"");
    std::this_thread::sleep_for(pauses_.after_stop);
    run_hidden(removal_line(program, tunnel));
    log("WG tunnel uninstalled: %s", std::string(tunnel).c_str());
    return reply::kOk;
}

std::string WireGuardTunnels::grant_config_folder(std::string_view folder) {
    if (!platform::same_path(folder, platform::wireguard_config_folder()))
        return denied("WG_GRANT_CONFIG_DIR", "not WireGuard's configuration folder");
    run_hidden("icacls \"" + std::string(folder) + "\" /grant *S-1-5-4:(OI)(CI)M /T");
    log("Config dir permissions granted: %s", std::string(folder).c_str());
    return reply::kOk;
}

WireGuardTunnels& wireguard_tunnels() {
    static WireGuardTunnels instance(platform::service_folder(), {});
    return instance;
}

std::string handle_wg_install_tunnel(const Args& args) {
    return wireguard_tunnels().install(args.get_or(1, ""), args.get_or(2, ""),
                                       args.get_or(3, kDefaultTunnel), args.get_or(4, ""));
}

std::string handle_wg_uninstall_tunnel(const Args& args) {
    return wireguard_tunnels().uninstall(args.get_or(1, ""), args.get_or(2, kDefaultTunnel));
}

std::string handle_wg_grant_config_dir(const Args& args) {
    return wireguard_tunnels().grant_config_folder(args.get_or(1, ""));
}

}  // namespace tirn::service
