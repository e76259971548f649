/*
 * Runs at most one VPN core through `held_` and keeps its traces on disk in step with it: a
 * private configuration copy and a record of the process. A start checks the program, screens and
 * copies the configuration, ends a core already held, launches the new one and records it, in that
 * order. A stop undoes this and also sweeps up cores and routes that `held_` knows nothing about.
 * After a service run that left its record behind, end_left_core uses that record to find the
 * core; it works from the file alone and never sets `held_`.
 */
#include "vpn_core.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "command_runner.h"
#include "core_config.h"
#include "platform/folders.h"
#include "platform/private_files.h"
#include "service_log.h"

namespace tirn::service {

namespace {

constexpr size_t kMaxWorkingFolder = 259;
constexpr unsigned long kAccessDenied = 5;
constexpr char kPrivateFolder[] = "core";
constexpr char kPrivateConfig[] = "vpncore.ovpn";
constexpr char kCoreRecord[] = "vpncore.pid";
constexpr size_t kMaxRecordBytes = 64 * 1024;

constexpr char kRouteDelete1[] = "route delete 0.0.0.0 mask 128.0.0.0";
constexpr char kRouteDelete2[] = "route delete 128.0.0.0 mask 128.0.0.0";
constexpr char kKillAllCores[] = "taskkill /F /IM vpncore.exe";

std::string failed_reply(unsigned long error) {
    return reply::start_failed(error);
}

// The folder of the core program: up to its last separator, at most 259 characters.
std::string working_folder(std::string_view core) {
    // Either slash counts: C:\vpn\bin\core.exe gives C:\vpn\bin, and a bare file name gives an
    // empty folder.
    size_t sep = core.find_last_of("\\/");
    if (sep == std::string_view::npos) return {};
    return std::string(core.substr(0, std::min(sep, kMaxWorkingFolder)));
}

// These commands name no gateway, unlike the ones SplitTunnel::remove_routes runs. Their results
// are dropped, so a route that is not there does not hold up the caller.
void remove_half_default_routes() {
    run_hidden(kRouteDelete1);
    run_hidden(kRouteDelete2);
}

// The private copy holds the caller's credentials inline: it goes with the core.
void delete_private_copy() {
    unsigned long error = 0;
    if (auto folder = platform::private_folder(kPrivateFolder, &error))
        platform::delete_file(platform::join_path(*folder, kPrivateConfig));
}

std::optional<std::string> record_path() {
    unsigned long error = 0;
    auto folder = platform::private_folder(kPrivateFolder, &error);
    if (!folder) return std::nullopt;
    return platform::join_path(*folder, kCoreRecord);
}

// One value a line: id, start stamp, program, configuration.
std::string format_record(const platform::CoreRecord& record) {
    return std::to_string(record.pid) + "\n" + record.started + "\n" + record.program + "\n" +
           record.config + "\n";
}

// The inverse of format_record. A last line without its newline, as a cut-off file would have,
// voids the record, and so does a line break inside a value, since that makes more than four
// lines.
std::optional<platform::CoreRecord> parse_record(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) return std::nullopt;
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (lines.size() != 4 || lines[0].empty() ||
        lines[0].find_first_not_of("0123456789") != std::string::npos || lines[0].size() > 10)
        return std::nullopt;
    return platform::CoreRecord{std::stoul(lines[0]), lines[1], lines[2], lines[3]};
}

}  // namespace

std::vector<std::string> known_core_locations(const std::string& service_folder) {
    // With an empty service folder the bundled core is left out; off Windows the list is then
    // empty and start refuses every program.
    std::vector<std::string> known;
    if (!service_folder.empty())
        known.push_back(platform::join_path(service_folder, protocol::kCoreInProgramFolder));
#ifdef _WIN32
    // Windows paths: on Linux they would be names relative to the folder the
    // service runs in.
    for (const char* location : protocol::kFixedCoreLocations)
        known.push_back(location);
#endif
    return known;
}

// The reason goes to the log only; the caller just gets error 5.
std::string VpnCore::refuse(const char* reason) {
    log("Refused to start VPN: %s", reason);
    return failed_reply(kAccessDenied);
}

std::string VpnCore::start(std::string_view core, std::string_view config,
                           const platform::FileReader& read) {
    // Any local user can ask for this, and the core runs as LocalSystem: only
    // a known core program, and only on a configuration read with the
    // caller's rights that passed the screen, written afresh where no one
    // else can change it before the core reads it.
    bool known = false;
    for (const std::string& location : known_core_locations(service_folder_))
        known = known || platform::same_path(core, location);
    if (!known) return refuse("the program is not a known VPN core location");

    CoreConfig prepared = prepare_core_config(std::string(config), read);
    if (!prepared.text) return refuse(prepared.reason.c_str());
    unsigned long error = 0;
    auto folder = platform::private_folder(kPrivateFolder, &error);
    // Without a folder `copy` stays empty and `error` keeps what private_folder reported, so the
    // one check below covers both failures.
    std::string copy = folder ? platform::join_path(*folder, kPrivateConfig) : std::string();
    if (folder) error = platform::write_private_file(copy, *prepared.text);
    if (!folder || error != 0) {
        log("Failed to start VPN, error=%lu", error);
        return failed_reply(error);
    }

    // The old core is ended only after the new configuration has been accepted and written, so a
    // refused request leaves it running. Its record goes too, before the new process gets one.
    if (held_) {
        held_->terminate();
        held_.reset();
        forget_record();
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
    // A core nobody could find again after a crash is not left running.
    if (unsigned long record_error = record_held(std::string(core), copy)) {
        held_->terminate();
        held_.reset();
        log("Failed to start VPN: the core cannot be recorded, error=%lu", record_error);
        return failed_reply(record_error);
    }
    log("VPN started, PID=%lu", held_->pid());
    return reply::started(held_->pid());
}

// Reads the id and start stamp from `held_`, which must therefore be set first. When the folder
// cannot be had, the result is a fixed nonzero code, because start takes 0 to mean the record was
// written.
unsigned long VpnCore::record_held(const std::string& core, const std::string& config) {
    std::optional<std::string> path = record_path();
    if (!path) return kAccessDenied;
    return platform::write_private_file(
        *path, format_record({held_->pid(), held_->started(), core, config}));
}

void VpnCore::forget_record() {
    if (std::optional<std::string> path = record_path()) platform::delete_file(*path);
}

// Works without a held core as well: the record, the private copy, stray cores and the routes are
// cleared either way. The record is deleted only after the wait, so if the service dies during the
// grace period the next run can still find the core.
void VpnCore::stop() {
    if (held_) {
        if (!held_->interrupt_and_wait(stop_grace_)) held_->terminate();
        held_.reset();
        log("VPN stopped");
    }
    forget_record();
    delete_private_copy();
    // Also ends cores this service did not start or has forgotten.
    run_hidden(kKillAllCores);
    remove_half_default_routes();
}

// Also does the bookkeeping for a core that ended by itself: the first call that notices drops the
// record and the handle, and later calls find nothing held.
std::string VpnCore::status() {
    if (held_ && held_->running()) return reply::running(held_->pid());
    if (held_) forget_record();
    held_.reset();
    return reply::kStopped;
}

void VpnCore::end_left_core() {
    std::optional<std::string> path = record_path();
    if (!path) return;
    unsigned long error = 0;
    auto text = platform::read_small_file(*path, kMaxRecordBytes, &error);
    // An unreadable record stays where it is; one that can be read is deleted at the end, whether
    // or not it parsed or led to a core being ended.
    if (!text) return;
    std::optional<platform::CoreRecord> record = parse_record(*text);
    if (record && platform::end_recorded_core(*record, stop_grace_)) {
        log("Ended the VPN core an earlier run left running, PID=%lu", record->pid);
        // As STOP does: the routes it set go with it.
        run_hidden(kKillAllCores);
        remove_half_default_routes();
        delete_private_copy();
    }
    platform::delete_file(*path);
}

VpnCore& vpn_core() {
    // Built on the first call, which is when the service folder is looked up; later calls share
    // the same instance.
    static VpnCore instance(platform::service_folder(), std::chrono::milliseconds(3000));
    return instance;
}

// Argument 1 is the program and argument 2 the configuration; a missing one becomes empty text.
// The caller's own reader is passed along, so the configuration is opened with the caller's rights
// and not the service's.
std::string handle_start(const Args& args) {
    return vpn_core().start(args.get_or(1, ""), args.get_or(2, ""), args.caller().read_file);
}

std::string handle_stop(const Args&) {
    vpn_core().stop();
    return reply::kOk;
}

std::string handle_status(const Args&) {
    return vpn_core().status();
}

}  // namespace tirn::service
