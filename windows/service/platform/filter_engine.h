// The filter platform as split tunnelling uses it: one dynamic engine session
// holding a provider, a sub-layer and the filters of the split. Windows: the
// Windows Filtering Platform (fwpuclnt); Linux: an in-memory engine that
// records what was added and removed, so the state machine above it runs here.
//
// Every object added through a session belongs to it: closing the session
// (destroying the engine) removes them all, as a dynamic WFP session does.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace tirn::platform {

struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    std::array<uint8_t, 8> data4;
    friend bool operator==(const Guid&, const Guid&) = default;
};

struct ProviderSpec {
    Guid key;
    std::string name;
    std::string description;
};

struct SubLayerSpec {
    Guid key;
    std::string name;
    Guid provider_key;
    uint16_t weight;
};

// A permit filter at the IPv4 connect-authorisation layer whose one
// condition is the program's application id.
struct AppPermitSpec {
    std::string name;
    std::string program_path;  // UTF-8; also the filter's description
    Guid sublayer_key;
    uint8_t weight;
};

// A block filter at the IPv4 connect-authorisation layer whose one condition
// is the local interface. The engine turns the interface index into the
// interface's LUID, which is what the condition compares.
struct InterfaceBlockSpec {
    std::string name;
    std::string description;
    Guid sublayer_key;
    uint8_t weight;
    uint64_t interface_index;
};

// Where adding a filter failed, for the caller's log line.
enum class FilterStep { none, app_id, interface_luid, add };

struct FilterAdd {
    uint64_t id = 0;  // valid when step == none
    FilterStep failed_step = FilterStep::none;
    unsigned long error = 0;
    bool ok() const { return failed_step == FilterStep::none; }
};

class FilterEngine {
  public:
    virtual ~FilterEngine() = default;  // closes the session
    virtual unsigned long add_provider(const ProviderSpec& wanted) = 0;
    virtual unsigned long add_sublayer(const SubLayerSpec& wanted) = 0;
    virtual FilterAdd add_app_permit(const AppPermitSpec& wanted) = 0;
    virtual FilterAdd add_interface_block(const InterfaceBlockSpec& wanted) = 0;
    virtual unsigned long delete_filter(uint64_t id) = 0;
    virtual unsigned long delete_sublayer(const Guid& key) = 0;
    virtual unsigned long delete_provider(const Guid& key) = 0;
};

struct EngineOpen {
    std::unique_ptr<FilterEngine> engine;  // null on failure
    unsigned long error = 0;
};

// Opens the local filter engine in dynamic mode with default authentication.
EngineOpen open_filter_engine();

}  // namespace tirn::platform
