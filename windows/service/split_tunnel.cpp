#include "split_tunnel.h"

#include <algorithm>

#include "arg_rules.h"
#include "command_runner.h"
#include "service_log.h"

namespace tirn::service {

namespace {

using platform::Guid;

// The filter-platform objects of the split, in one place.
constexpr Guid kProviderKey{
    0xe1a2b3c4, 0xd5e6, 0xf7a8, {0xb9, 0xc0, 0xd1, 0xe2, 0xf3, 0xa4, 0xb5, 0xc6}};
constexpr Guid kSubLayerKey{
    0xa1b2c3d4, 0xe5f6, 0xa7b8, {0xc9, 0xd0, 0xe1, 0xf2, 0xa3, 0xb4, 0xc5, 0xd6}};
constexpr char kProviderName[] = "TirnVPN Split Tunnel";
constexpr char kProviderDescription[] = "TirnVPN app-based split tunneling";
constexpr char kSubLayerName[] = "TirnVPN Split Tunnel Sublayer";
constexpr uint16_t kSubLayerWeight = 0xFFFF;
constexpr char kBypassFilterName[] = "TirnVPN Bypass App PERMIT";
constexpr uint8_t kBypassWeight = 15;  // above the default block in the same sub-layer
constexpr char kBlockFilterName[] = "TirnVPN SplitTunnel Default Block";
constexpr char kBlockFilterDescription[] = "Block non-bypass apps on physical adapter";
constexpr uint8_t kBlockWeight = 1;

constexpr size_t kMaxGateway = 63;
constexpr size_t kMaxAlias = 255;
// The application-id lookup takes a path of at most MAX_PATH (260) UTF-16
// units including the terminator; a longer path would name another file
// if it were cut, so it is refused instead.
constexpr size_t kMaxProgramUnits = 259;
constexpr unsigned long kErrorFilenameExceedsRange = 206;

constexpr const char* kFilterAddFailed = reply::kFilterAddFailed;

// UTF-16 code units of a UTF-8 text (4-byte sequences take two).
size_t utf16_units(std::string_view utf8) {
    size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

// "route add <prefix> mask 128.0.0.0 <gateway> metric 5 IF <index>"
std::string physical_route_add(const char* prefix, const std::string& gateway,
                               unsigned long long index) {
    return std::string("route add ") + prefix + " mask 128.0.0.0 " + gateway + " metric 5 IF " +
           std::to_string(index);
}

}  // namespace

namespace split_commands {

// PowerShell receives the script as one argument; its double quotes are
// written as \" so the Windows command-line rules hand them over intact.
std::string powershell(std::string_view script) {
    std::string line = "powershell -NoProfile -Command \"";
    for (char c : script) {
        if (c == '"') line += '\\';
        line += c;
    }
    return line + "\"";
}

const char kGatewayQuery[] =
    "$r = Get-NetRoute -DestinationPrefix '0.0.0.0/0' | Where-Object { $_.InterfaceAlias "
    "-notlike '*WireGuard*' -and $_.InterfaceAlias -ne 'TirnVPN' } | Sort-Object RouteMetric | "
    "Select-Object -First 1; Write-Output \"$($r.NextHop)|$($r.InterfaceAlias)|$($r."
    "InterfaceIndex)\"";

const char kCatchAllRemoval[] =
    "Get-NetRoute -DestinationPrefix '0.0.0.0/1' -ErrorAction SilentlyContinue | Where-Object { "
    "$_.InterfaceAlias -like '*WireGuard*' -or $_.InterfaceAlias -eq 'TirnVPN' } | "
    "Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue; Get-NetRoute "
    "-DestinationPrefix '128.0.0.0/1' -ErrorAction SilentlyContinue | Where-Object { "
    "$_.InterfaceAlias -like '*WireGuard*' -or $_.InterfaceAlias -eq 'TirnVPN' } | "
    "Remove-NetRoute -Confirm:$false -ErrorAction SilentlyContinue";

const char kTunnelRouteReadd[] =
    "$wg = Get-NetAdapter | Where-Object { $_.InterfaceDescription -like '*WireGuard*' -or "
    "$_.Name -eq 'TirnVPN' } | Select-Object -First 1; if ($wg) {   $gw = (Get-NetIPAddress "
    "-InterfaceIndex $wg.ifIndex -AddressFamily IPv4 -ErrorAction SilentlyContinue).IPAddress;   "
    "if (!$gw) { $gw = '0.0.0.0' };   route add 0.0.0.0 mask 128.0.0.0 $gw metric 50 IF "
    "$($wg.ifIndex);   route add 128.0.0.0 mask 128.0.0.0 $gw metric 50 IF $($wg.ifIndex);   "
    "Write-Output \"VPN routes re-added via $gw IF $($wg.ifIndex)\" }";

}  // namespace split_commands

SplitTunnel::SplitTunnel(EngineOpener opener) : opener_(std::move(opener)) {}

bool SplitTunnel::open_engine() {
    if (engine_) return true;
    platform::EngineOpen opened = opener_();
    if (!opened.engine) {
        log("WFP engine open failed: %lu", opened.error);
        return false;
    }
    engine_ = std::move(opened.engine);
    // A failed provider or sub-layer shows up as a failed filter add later.
    engine_->add_provider({kProviderKey, kProviderName, kProviderDescription});
    engine_->add_sublayer({kSubLayerKey, kSubLayerName, kProviderKey, kSubLayerWeight});
    log("WFP engine initialized");
    return true;
}

std::string SplitTunnel::init(uint64_t tunnel_index) {
    open_engine();
    tunnel_index_ = tunnel_index;
    log("Split tunnel init, tunnel ifIndex=%llu", static_cast<unsigned long long>(tunnel_index_));
    return reply::kOk;
}

std::string SplitTunnel::add(std::string_view program) {
    if (!open_engine()) return kFilterAddFailed;
    std::string path(program);
    // Only remembered filters can be removed one by one; a filter past the
    // limit would keep its program outside the VPN after a clear that
    // reported success, so it is not added.
    if (bypass_count_ >= kMaxBypassFilters) {
        log("WFP bypass filter limit (%lu) reached, not added for %s",
            static_cast<unsigned long>(kMaxBypassFilters), path.c_str());
        return kFilterAddFailed;
    }
    if (utf16_units(path) > kMaxProgramUnits) {
        log("WFP get app ID failed for %s: %lu", path.c_str(), kErrorFilenameExceedsRange);
        return kFilterAddFailed;
    }
    platform::FilterAdd added =
        engine_->add_app_permit({kBypassFilterName, path, kSubLayerKey, kBypassWeight});
    if (added.failed_step == platform::FilterStep::app_id) {
        log("WFP get app ID failed for %s: %lu", path.c_str(), added.error);
        return kFilterAddFailed;
    }
    if (!added.ok()) {
        log("WFP filter add failed: %lu", added.error);
        return kFilterAddFailed;
    }
    bypass_ids_[bypass_count_++] = added.id;
    log("WFP bypass PERMIT filter added for %s (id=%llu)", path.c_str(),
        static_cast<unsigned long long>(added.id));
    return reply::kOk;
}

void SplitTunnel::clear_bypass_filters() {
    if (!engine_) return;
    for (size_t i = 0; i < bypass_count_; ++i)
        engine_->delete_filter(bypass_ids_[i]);
    bypass_count_ = 0;
    log("WFP all bypass filters cleared");
}

void SplitTunnel::delete_default_block() {
    if (default_block_id_ == 0 || !engine_) return;
    engine_->delete_filter(default_block_id_);
    default_block_id_ = 0;
}

void SplitTunnel::remove_routes() {
    if (gateway_.empty()) return;
    run_hidden("route delete 0.0.0.0 mask 128.0.0.0 " + gateway_);
    run_hidden("route delete 128.0.0.0 mask 128.0.0.0 " + gateway_);
    log("Split tunnel routes removed");
}

std::string SplitTunnel::remove_all() {
    clear_bypass_filters();
    return reply::kOk;
}

std::string SplitTunnel::clear() {
    delete_default_block();
    clear_bypass_filters();
    remove_routes();
    return reply::kOk;
}

std::string SplitTunnel::cleanup() {
    delete_default_block();
    remove_routes();
    teardown();
    return reply::kOk;
}

void SplitTunnel::teardown() {
    delete_default_block();
    clear_bypass_filters();
    remove_routes();
    if (engine_) {
        engine_->delete_sublayer(kSubLayerKey);
        engine_->delete_provider(kProviderKey);
        engine_.reset();  // the dynamic session takes whatever is left with it
    }
    default_block_id_ = 0;
    bypass_count_ = 0;
    gateway_.clear();
    alias_.clear();
    log("WFP cleaned up");
}

std::string SplitTunnel::gateway_reply() const {
    return reply::gateway_saved(gateway_, alias_, static_cast<unsigned long long>(physical_index_));
}

std::string SplitTunnel::save_gateway() {
    std::string out = run_trimmed(split_commands::powershell(split_commands::kGatewayQuery));
    size_t first = out.find('|');
    if (first != std::string::npos) {
        gateway_ = out.substr(0, std::min(first, kMaxGateway));
        size_t second = out.find('|', first + 1);
        if (second != std::string::npos) {
            alias_ = out.substr(first + 1, std::min(second - first - 1, kMaxAlias));
            physical_index_ = read_number(std::string_view(out).substr(second + 1));
        }
    }
    log("Original gateway: %s via %s (idx=%llu)", gateway_.c_str(), alias_.c_str(),
        static_cast<unsigned long long>(physical_index_));
    return gateway_reply();
}

std::string SplitTunnel::apply_routes() {
    if (gateway_.empty() || physical_index_ == 0) {
        log("SplitTunnelApplyRoutes: no saved gateway — skip");
    } else {
        run_hidden(split_commands::powershell(split_commands::kCatchAllRemoval));
        log("Deleted WG catch-all routes");
        unsigned long long index = physical_index_;
        run_hidden(physical_route_add("0.0.0.0", gateway_, index));
        run_hidden(physical_route_add("128.0.0.0", gateway_, index));
        log("Added physical routes (metric 5) via %s IF %llu", gateway_.c_str(), index);
        std::string output;
        run_hidden(split_commands::powershell(split_commands::kTunnelRouteReadd), &output);
        log("Re-added VPN routes (metric 50): %s", output.c_str());
    }

    if (engine_ && physical_index_ != 0) {
        platform::FilterAdd added =
            engine_->add_interface_block({kBlockFilterName, kBlockFilterDescription, kSubLayerKey,
                                          kBlockWeight, physical_index_});
        if (added.ok()) {
            // A block from an earlier apply is replaced, not forgotten: a
            // forgotten one could no longer be cleared. The new one is in
            // force before the old one goes, so there is no gap.
            delete_default_block();
            default_block_id_ = added.id;
            log("WFP default-block on physical IF %llu added (id=%llu)",
                static_cast<unsigned long long>(physical_index_),
                static_cast<unsigned long long>(added.id));
        } else {
            log("WFP default-block add failed: %lu", added.error);
        }
    }
    return reply::kOk;
}

SplitTunnel& split_tunnel() {
    // Never destroyed: the stop sequence tears it down, and nothing may run at
    // process exit after the log's folder name is gone.
    static SplitTunnel* instance = new SplitTunnel();
    return *instance;
}

std::string handle_split_init(const Args& args) {
    return split_tunnel().init(read_number(args.get_or(1, "")));
}
std::string handle_split_add(const Args& args) {
    return split_tunnel().add(args.get_or(1, ""));
}
// The program named is not looked at: every bypass filter goes.
std::string handle_split_remove(const Args&) {
    return split_tunnel().remove_all();
}
std::string handle_split_clear(const Args&) {
    return split_tunnel().clear();
}
std::string handle_split_cleanup(const Args&) {
    return split_tunnel().cleanup();
}
std::string handle_split_save_gateway(const Args&) {
    return split_tunnel().save_gateway();
}
std::string handle_split_apply_routes(const Args&) {
    return split_tunnel().apply_routes();
}

}  // namespace tirn::service
