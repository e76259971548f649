// App-based split tunnelling: a filter-engine session with the service's own
// provider and sub-layer, permit filters for the programs that bypass the
// VPN, a default block for every other program on the physical interface,
// the saved physical default gateway, and half-default routes through it
// that win over the tunnel's (which stay as a fall-back).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "command_table.h"
#include "platform/filter_engine.h"

namespace tirn::service {

// Bypass filters whose ids are remembered (and so can be removed one by one).
inline constexpr size_t kMaxBypassFilters = 256;

class SplitTunnel {
  public:
    using EngineOpener = std::function<platform::EngineOpen()>;
    explicit SplitTunnel(EngineOpener opener = platform::open_filter_engine);

    // The pipe operations; each returns its reply.
    std::string init(uint64_t tunnel_index);    // SPLIT_INIT
    std::string add(std::string_view program);  // SPLIT_ADD
    std::string remove_all();                   // SPLIT_REMOVE
    std::string clear();                        // SPLIT_CLEAR
    std::string cleanup();                      // SPLIT_CLEANUP
    std::string save_gateway();                 // SPLIT_SAVE_GATEWAY
    std::string apply_routes();                 // SPLIT_APPLY_ROUTES

    // Everything off: filters, routes, sub-layer, provider, the engine
    // session and the saved gateway texts (the saved indexes stay).
    void teardown();

    bool engine_open() const { return engine_ != nullptr; }
    size_t bypass_count() const { return bypass_count_; }
    uint64_t default_block_id() const { return default_block_id_; }
    uint64_t tunnel_index() const { return tunnel_index_; }

  private:
    bool open_engine();
    void clear_bypass_filters();
    void delete_default_block();
    void remove_routes();
    std::string gateway_reply() const;

    EngineOpener opener_;
    std::unique_ptr<platform::FilterEngine> engine_;
    uint64_t default_block_id_ = 0;
    std::array<uint64_t, kMaxBypassFilters> bypass_ids_{};
    size_t bypass_count_ = 0;
    std::string gateway_;  // at most 63 characters
    std::string alias_;    // at most 255 characters
    uint64_t physical_index_ = 0;
    uint64_t tunnel_index_ = 0;
};

// The service's one instance (pipe handlers and the stop sequence).
SplitTunnel& split_tunnel();

// Command-table handlers.
std::string handle_split_init(const Args& args);
std::string handle_split_add(const Args& args);
std::string handle_split_remove(const Args& args);
std::string handle_split_clear(const Args& args);
std::string handle_split_cleanup(const Args& args);
std::string handle_split_save_gateway(const Args& args);
std::string handle_split_apply_routes(const Args& args);

// Exact command lines, exposed for the tests.
namespace split_commands {
std::string powershell(std::string_view script);
extern const char kGatewayQuery[];
extern const char kCatchAllRemoval[];
extern const char kTunnelRouteReadd[];
}  // namespace split_commands

}  // namespace tirn::service
