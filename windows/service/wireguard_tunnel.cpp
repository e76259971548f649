#include "wireguard_tunnel.h"

#include <thread>
#include <vector>

#include "command_runner.h"
#include "platform/adapter_query.h"
#include "platform/folders.h"
#include "platform/private_files.h"
#include "protocol/service_protocol.h"
#include "protocol/wireguard_config_check.h"
#include "service_log.h"

namespace tirn::service {

namespace {

// The fast switch's bounds: checks that the tunnel went down, further starts
// while the tunnel service cannot take controls yet, and each `sc` run.
constexpr int kStopChecks = 20;
constexpr int kStartRetries = 20;
constexpr std::chrono::milliseconds kScLimit{8000};
// What `sc start` prints (and exits with) when the service is already
// running, and when it cannot accept controls yet (still stopping).
constexpr int kAlreadyRunning = 1056;
constexpr int kCannotAcceptControl = 1061;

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

bool our_tunnel(std::string_view tunnel) {
    return tunnel == protocol::kTunnelName;
}

std::string denied(const char* verb, const std::string& why) {
    log("Refused %s: %s", verb, why.c_str());
    return reply::kAccessDenied;
}

std::string removal_line(std::string_view program, std::string_view tunnel) {
    return "\"" + std::string(program) + "\" /uninstalltunnelservice \"" + std::string(tunnel) +
           "\"";
}

std::string sc_line(const char* verb) {
    return std::string("sc ") + verb + " \"WireGuardTunnel$" + protocol::kTunnelName + "\"";
}

// `sc` ended with this Windows error: by its exit code, or by its own
// "FAILED <code>:" line (Linux stand-ins keep only 8 bits of an exit code).
bool sc_failed_with(const platform::ToolResult& result, int code) {
    return result.end == platform::ToolResult::End::exited &&
           (result.exit_code == code ||
            result.output.find("FAILED " + std::to_string(code) + ":") != std::string::npos);
}

// The tunnel's adapter carries the tunnel's name.
bool tunnel_adapter_present() {
    auto adapters = platform::query_adapters(platform::AdapterQuery::addresses);
    if (!adapters) return false;
    for (const AdapterRecord& adapter : *adapters)
        if (adapter.friendly_name == protocol::kTunnelName) return true;
    return false;
}

}  // namespace

WireGuardTunnels::WireGuardTunnels(std::string service_folder, Pauses pauses)
    : WireGuardTunnels(std::move(service_folder), pauses, tunnel_adapter_present) {}

WireGuardTunnels::WireGuardTunnels(std::string service_folder, Pauses pauses, TunnelProbe tunnel_up)
    : service_folder_(std::move(service_folder)),
      pauses_(pauses),
      tunnel_up_(std::move(tunnel_up)) {}

bool WireGuardTunnels::known_program(std::string_view program) const {
    for (const std::string& location : known_programs(service_folder_))
        if (platform::same_path(program, location)) return true;
    return false;
}

// The tunnel service runs as LocalSystem on whatever its file says, so it
// only ever gets a file the caller could read itself, that holds nothing but
// WireGuard's own keys, and that nobody but administrators can change after
// the check. WireGuard names the tunnel after the file: the copy's name is
// the application's tunnel whatever the caller's file is called.
WireGuardTunnels::Copy WireGuardTunnels::take_config(const char* verb, std::string_view config,
                                                     const platform::FileReader& read) {
    if (!read) return {std::nullopt, denied(verb, "the caller cannot hand the service files")};
    platform::FileRead file = read(std::string(config), protocol::kMaxWireGuardConfigBytes);
    // One reason for every failure: the log is readable by everyone, and must
    // not tell a missing file from one the caller may not read.
    if (!file.content)
        return {std::nullopt,
                denied(verb, "the configuration cannot be read with the caller's rights")};
    protocol::WireGuardConfigCheck check = protocol::check_wireguard_config(*file.content);
    if (!check.allowed) return {std::nullopt, denied(verb, "the configuration: " + check.reason)};

    unsigned long error = 0;
    std::optional<std::string> folder = platform::private_wireguard_folder(&error);
    std::string copy = folder ? platform::join_path(*folder, protocol::kTunnelConfigFile) : "";
    if (folder) error = platform::write_private_file(copy, *file.content);
    if (!folder || error != 0) {
        log("%s: cannot write the tunnel's configuration, error=%lu", verb, error);
        return {std::nullopt, reply::kTunnelConfigNotWritten};
    }
    return {copy, {}};
}

std::string WireGuardTunnels::install(std::string_view program, std::string_view config,
                                      std::string_view tunnel, std::string_view descriptor,
                                      const platform::FileReader& read) {
    using protocol::verb::kWgInstallTunnel;
    if (!our_tunnel(tunnel)) return denied(kWgInstallTunnel, "not the application's tunnel");
    if (!known_program(program)) return denied(kWgInstallTunnel, "not a known WireGuard program");
    if (!descriptor.empty() && descriptor != kTunnelServiceSddl)
        return denied(kWgInstallTunnel, "not the tunnel service's security descriptor");
    Copy copy = take_config(kWgInstallTunnel, config, read);
    if (!copy.path) return copy.refusal;

    std::string output;
    run_hidden(removal_line(program, tunnel), &output, 2048);
    std::this_thread::sleep_for(pauses_.after_install_step);
    run_hidden("\"" + std::string(program) + "\" /installtunnelservice \"" + *copy.path + "\"");
    std::this_thread::sleep_for(pauses_.after_install_step);
    if (!descriptor.empty())
        run_hidden("sc sdset \"WireGuardTunnel$" + std::string(tunnel) + "\" " +
                   std::string(descriptor));
    log("WG tunnel installed: %s", std::string(tunnel).c_str());
    return reply::kOk;
}

// The copy is written while the old tunnel still runs (its service read its
// file when it started): a configuration that is refused or cannot be
// written leaves the running tunnel as it was.
std::string WireGuardTunnels::switch_config(std::string_view config,
                                            const platform::FileReader& read) {
    using protocol::verb::kWgSwitchTunnel;
    Copy copy = take_config(kWgSwitchTunnel, config, read);
    if (!copy.path) return copy.refusal;

    log("WG fast switch: stopping the tunnel service");
    run_tool(sc_line("stop"), 4095, kScLimit);
    for (int i = 0; i < kStopChecks && tunnel_up_(); ++i)
        std::this_thread::sleep_for(pauses_.poll);
    platform::ToolResult started = run_tool(sc_line("start"), 4095, kScLimit);
    for (int i = 0; i < kStartRetries && sc_failed_with(started, kCannotAcceptControl); ++i) {
        std::this_thread::sleep_for(pauses_.poll);
        started = run_tool(sc_line("start"), 4095, kScLimit);
    }
    log("WG fast switch: sc start exit=%d", started.exit_code);
    // "Already running" means the stop did not take: the tunnel would still
    // be on the previous server while the application reports the new one.
    if (sc_failed_with(started, kAlreadyRunning))
        log("WG fast switch: the tunnel service did not stop; it still runs the previous "
            "configuration");
    if (started.end != platform::ToolResult::End::exited || started.exit_code != 0)
        return reply::kTunnelNotStarted;
    log("WG tunnel configuration replaced: %s", protocol::kTunnelName);
    return reply::kOk;
}

std::string WireGuardTunnels::uninstall(std::string_view program, std::string_view tunnel) {
    using protocol::verb::kWgUninstallTunnel;
    if (!our_tunnel(tunnel)) return denied(kWgUninstallTunnel, "not the application's tunnel");
    if (!known_program(program)) return denied(kWgUninstallTunnel, "not a known WireGuard program");
    run_hidden("net stop \"WireGuardTunnel$" + std::string(tunnel) + "\"");
    std::this_thread::sleep_for(pauses_.after_stop);
    run_hidden(removal_line(program, tunnel));
    // The copy holds the private key and no tunnel service reads it any more.
    unsigned long error = 0;
    if (std::optional<std::string> folder = platform::private_wireguard_folder(&error))
        platform::delete_file(platform::join_path(*folder, protocol::kTunnelConfigFile));
    log("WG tunnel uninstalled: %s", std::string(tunnel).c_str());
    return reply::kOk;
}

// Kept for older applications, which send it after installing: the tunnel
// service already reads its configuration as LocalSystem, and opening the
// folder would hand every user every tunnel's private key.
std::string WireGuardTunnels::grant_config_folder(std::string_view) {
    log("WG_GRANT_CONFIG_DIR: configuration folder rights left unchanged");
    return reply::kOk;
}

WireGuardTunnels& wireguard_tunnels() {
    static WireGuardTunnels instance(platform::service_folder(), {});
    return instance;
}

// The tunnel named in field `i`: absent means the application's; a field
// that is there but fails its rule names no tunnel at all (""), so it is
// refused rather than read as the default.
std::string_view tunnel_field(const Args& args, size_t i) {
    if (args.field_count() <= i) return protocol::kTunnelName;
    return args.get_or(i, "");
}

std::string handle_wg_install_tunnel(const Args& args) {
    return wireguard_tunnels().install(args.get_or(1, ""), args.get_or(2, ""),
                                       tunnel_field(args, 3), args.get_or(4, ""),
                                       args.caller().read_file);
}

std::string handle_wg_switch_tunnel(const Args& args) {
    return wireguard_tunnels().switch_config(args.get_or(1, ""), args.caller().read_file);
}

std::string handle_wg_uninstall_tunnel(const Args& args) {
    return wireguard_tunnels().uninstall(args.get_or(1, ""), tunnel_field(args, 2));
}

std::string handle_wg_grant_config_dir(const Args& args) {
    return wireguard_tunnels().grant_config_folder(args.get_or(1, ""));
}

}  // namespace tirn::service
