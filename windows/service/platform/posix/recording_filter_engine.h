// The Linux filter platform: an in-memory store that holds what a filter
// engine would hold (providers, sub-layers, filters) and a journal of every
// call, with the referential rules of the real platform (a sub-layer needs its
// provider, a filter its sub-layer, nothing in use can be deleted, closing a
// dynamic session removes what it added). The service uses one store for the
// process; tests give each case a store of its own.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/filter_engine.h"

namespace tirn::platform {

// Error codes of the Windows platform, so log lines read the same.
namespace fwp_error {
inline constexpr unsigned long kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
inline constexpr unsigned long kFilterNotFound = 0x80320003;
inline constexpr unsigned long kProviderNotFound = 0x80320005;
inline constexpr unsigned long kInUse = 0x80320006;
inline constexpr unsigned long kSubLayerNotFound = 0x80320007;
inline constexpr unsigned long kAlreadyExists = 0x80320009;
}  // namespace fwp_error

std::string to_string(const Guid& guid);

struct RecordedFilter {
    enum class Action { permit, block } action;
    std::string name;
    std::string description;
    Guid sublayer_key;
    uint8_t weight;
    std::string app_id;          // permit filters
    uint64_t interface_luid{0};  // block filters
};

struct FilterStore {
    std::vector<std::string> journal;
    std::map<std::string, ProviderSpec> providers;  // by key text
    std::map<std::string, SubLayerSpec> sublayers;  // by key text
    std::map<uint64_t, RecordedFilter> filters;     // by id
    // Test knobs: the next opens fail with this error (0 = they succeed);
    // interfaces whose index has no LUID.
    unsigned long open_error = 0;
    std::set<uint64_t> unknown_interfaces;

    uint64_t next_filter_id = 1000;
    int open_sessions = 0;
    bool empty() const { return providers.empty() && sublayers.empty() && filters.empty(); }
};

// An engine session on `store`.
EngineOpen open_recording_engine(FilterStore& store);

// The store behind open_filter_engine() in the Linux service.
FilterStore& process_filter_store();

// The LUID the recording platform gives an interface index (an Ethernet
// interface's layout: type 6 in the top 16 bits, the index above 24 bits).
uint64_t recorded_luid(uint64_t interface_index);

}  // namespace tirn::platform
