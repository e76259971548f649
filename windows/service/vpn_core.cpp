#include "vpn_core.h"

#include <cstdio>

#include "command_runner.h"
#include "core_config_screen.h"
#include "platform/folders.h"
#include "platform/private_files.h"
#include "service_log.h"

namespace tirn::service {

namespace {

constexpr size_t kMaxConfigBytes = 1 << 20;
constexpr size_t kMaxWorkingFolder = 259;
constexpr unsigned long kAccessDenied = 5;
constexpr char kPrivateFolder[] = "core";
constexpr char kPrivateConfig[] = "vpncore.ovpn";

constexpr char kRouteDelete1[] = "route delete 0.0.0.0 mask 128.0.0.0";
constexpr char kRouteDelete2[] = "route delete 128.0.0.0 mask 128.0.0.0";
constexpr char kKillAllCores[] = "taskkill /F /IM vpncore.exe";

std::string failed_reply(unsigned long error) {
    char text[64];
    std::snprintf(text, sizeof text, "ERROR|Failed to start, err=%lu", error);
    return text;
}

bool inside_data_folder(std::string_view path) {
    return platform::path_inside(platform::data_folder(), path);
}

// The folder of the core program: up to its last separator, at most 259 characters.
std::string working_folder(std::string_view core) {
    size_t sep = core.find_last_of("\\/");
    if (sep == std::string_view::npos) return {};
    return std::string(core.substr(0, std::min(sep, kMaxWorkingFolder)));
}

void remove_half_default_routes() {
    run_hidden(kRouteDelete1);
    run_hidden(kRouteDelete2);
}

}  // namespace

std::vector<std::string> known_core_locations(const std::string& service_folder) {
    std::vector<std::string> known;
    if (!service_folder.empty())
        known.push_back(platform::join_path(service_folder, "openvpn\\vpncore.exe"));
#ifdef _WIN32
    known.push_back("C:\\Program Files\\TirnVPN\\openvpn\\vpncore.exe");
    known.push_back("C:\\Program Files\\OpenVPN\\bin\\openvpn.exe");
    known.push_back("C:\\Program Files (x86)\\OpenVPN\\bin\\openvpn.exe");
#endif
    return known;
}

std::string VpnCore::refuse(const char* reason) {
    log("Refused to start VPN: %s", reason);
    return failed_reply(kAccessDenied);
}

std::string VpnCore::start(std::string_view core, std::string_view config) {
    // Any local user can ask for this, and the core runs as LocalSystem: only
    // a known core program, and only on a configuration that passed the
    // screen, copied where no one else can change it before the core reads it.
    bool known = false;
    for (const std::string& location : known_core_locations(service_folder_))
        known = known || platform::same_path(core, location);
    if (!known) return refuse("the program is not a known VPN core location");

    unsigned long error = 0;
    auto text = platform::read_small_file(std::string(config), kMaxConfigBytes, &error);
    if (!text) {
        log("Refused to start VPN: the configuration cannot be read, error=%lu", error);
        return failed_reply(error);
    }
    ScreenResult screen = screen_core_config(*text, inside_data_folder);
    if (!screen.allowed) {
        log("Refused to start VPN: %s", screen.reason.c_str());
        return failed_reply(kAccessDenied);
    }
    auto folder = platform::private_folder(kPrivateFolder, &error);
    std::string copy = folder ? platform::join_path(*folder, kPrivateConfig) : std::string();
    if (folder) error = platform::write_private_file(copy, *text);
    if (!folder || error != 0) {
        log("Failed to start VPN, error=%lu", error);
        return failed_reply(error);
    }

    if (held_) {
        held_->terminate();
        held_.reset();
    }
    remove_half_default_routes();
    std::string core_log = platform::join_path(platform::data_folder(), "vpncore.log");
    platform::delete_file(core_log);
    std::string command_line =
        "\"" + std::string(core) + "\" --config \"" + copy + "\" --log \"" + core_log + "\"";
    command_line = command_line.substr(0, kMaxCommandLine);
    log("Starting VPN: %s", command_line.c_str());
    platform::CoreStart started = platform::start_core_process(command_line, working_folder(core));
    if (!started.process) {
        log("Failed to start VPN, error=%lu", started.error);
        return failed_reply(started.error);
    }
    held_ = std::move(started.process);
    log("VPN started, PID=%lu", held_->pid());
    return "OK|" + std::to_string(held_->pid());
}

void VpnCore::stop() {
    if (held_) {
        if (!held_->interrupt_and_wait(stop_grace_)) held_->terminate();
        held_.reset();
        log("VPN stopped");
    }
    // Also ends cores this service did not start or has forgotten.
    run_hidden(kKillAllCores);
    remove_half_default_routes();
}

std::string VpnCore::status() {
    if (held_ && held_->running()) return "RUNNING|" + std::to_string(held_->pid());
    held_.reset();
    return "STOPPED";
}

VpnCore& vpn_core() {
    static VpnCore instance(platform::service_folder(), std::chrono::milliseconds(3000));
    return instance;
}

std::string handle_start(const Args& args) {
    return vpn_core().start(args.get_or(1, ""), args.get_or(2, ""));
}

std::string handle_stop(const Args&) {
    vpn_core().stop();
    return reply::kOk;
}

std::string handle_status(const Args&) {
    return vpn_core().status();
}

}  // namespace tirn::service
