// The filter platform on Windows: a dynamic WFP session, so every object the
// service adds is removed by the platform itself when the session closes or
// the service process ends.
#include "platform/filter_engine.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <fwpmu.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include "platform/win32/wide.h"

namespace tirn::platform {

namespace {

// MinGW's headers declare the WFP functions but not the built-in layer and
// condition keys or the session flag; these are the platform's fixed values.
constexpr GUID kLayerAleAuthConnectV4 = {
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
// Compared with the app id that FwpmGetAppIdFromFileName0 derives from a program's path.
constexpr GUID kConditionAleAppId = {
    0xd78e1e87, 0x8644, 0x4ea5, {0x94, 0x37, 0xd8, 0x09, 0xec, 0xef, 0xc9, 0x71}};
constexpr GUID kConditionIpLocalInterface = {
    0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};
constexpr UINT32 kSessionFlagDynamic = 0x00000001;

// Copied field by field, so the result does not depend on both types having the same memory
// layout.
GUID to_guid(const Guid& g) {
    GUID out{g.data1, g.data2, g.data3, {}};
    for (size_t i = 0; i < 8; ++i)
        out.Data4[i] = g.data4[i];
    return out;
}

// Holds one engine session, through which its calls add and remove objects. Order matters: a
// sublayer names its provider's key and a filter names its sublayer's key, and the platform
// refuses a key it does not know, so add the provider first, then the sublayer, then filters.
// Delete in the reverse order, since an object still referred to cannot be removed. Errors are
// returned as the platform's own codes, with 0 for success.
class WfpEngine final : public FilterEngine {
  public:
    explicit WfpEngine(HANDLE handle) : handle_(handle) {}
    ~WfpEngine() override { FwpmEngineClose0(handle_); }
    WfpEngine(const WfpEngine&) = delete;
    WfpEngine& operator=(const WfpEngine&) = delete;

    // Not flagged persistent: a dynamic session cannot add persistent
    // objects, and the provider only has to live as long as the session.
    unsigned long add_provider(const ProviderSpec& wanted) override {
        // The display fields are pointers to writable text, so the converted strings need to be
        // named variables that live until the add call returns.
        std::wstring name = to_wide(wanted.name);
        std::wstring description = to_wide(wanted.description);
        FWPM_PROVIDER0 provider{};
        provider.providerKey = to_guid(wanted.key);
        provider.displayData.name = name.data();
        provider.displayData.description = description.data();
        return FwpmProviderAdd0(handle_, &provider, nullptr);
    }

    unsigned long add_sublayer(const SubLayerSpec& wanted) override {
        std::wstring name = to_wide(wanted.name);
        GUID provider_key = to_guid(wanted.provider_key);
        FWPM_SUBLAYER0 sublayer{};
        sublayer.subLayerKey = to_guid(wanted.key);
        sublayer.displayData.name = name.data();
        // Only a pointer is stored, so provider_key has to outlive the add call below.
        sublayer.providerKey = &provider_key;
        sublayer.weight = wanted.weight;
        return FwpmSubLayerAdd0(handle_, &sublayer, nullptr);
    }

    // Permits connections of one program. The result's step tells a path that gave no app id from
    // a filter the engine refused; the id is 0 in both cases.
    FilterAdd add_app_permit(const AppPermitSpec& wanted) override {
        std::wstring path = to_wide(wanted.program_path);
        FWP_BYTE_BLOB* app_id = nullptr;
        // The filter matches on this blob, not on the path text. The platform allocates it, so it
        // must go back through FwpmFreeMemory0.
        DWORD error = FwpmGetAppIdFromFileName0(path.c_str(), &app_id);
        if (error != ERROR_SUCCESS) return {0, FilterStep::app_id, error};

        FWPM_FILTER_CONDITION0 condition{};
        condition.fieldKey = kConditionAleAppId;
        condition.matchType = FWP_MATCH_EQUAL;
        condition.conditionValue.type = FWP_BYTE_BLOB_TYPE;
        condition.conditionValue.byteBlob = app_id;
        std::wstring name = to_wide(wanted.name);
        UINT64 id = 0;
        // The program's path doubles as the filter's description.
        error = add_filter(name, path, wanted.sublayer_key, wanted.weight, condition,
                           FWP_ACTION_PERMIT, &id);
        // Released before the error is looked at, so a refused filter does not leak it. It cannot
        // go earlier, because the condition points at it during the add.
        FwpmFreeMemory0(reinterpret_cast<void**>(&app_id));
        if (error != ERROR_SUCCESS) return {0, FilterStep::add, error};
        return {id, FilterStep::none, 0};
    }

    // The local-interface condition compares LUIDs, so the index is
    // converted; an index passed as a LUID would match no interface.
    FilterAdd add_interface_block(const InterfaceBlockSpec& wanted) override {
        NET_LUID luid{};
        DWORD error = ConvertInterfaceIndexToLuid(NET_IFINDEX(wanted.interface_index), &luid);
        if (error != NO_ERROR) return {0, FilterStep::interface_luid, error};
        // A 64-bit value is held in a condition by pointer, unlike the 8-bit weight, so it needs a
        // variable that lives until add_filter returns.
        UINT64 luid_value = luid.Value;

        FWPM_FILTER_CONDITION0 condition{};
        condition.fieldKey = kConditionIpLocalInterface;
        condition.matchType = FWP_MATCH_EQUAL;
        condition.conditionValue.type = FWP_UINT64;
        condition.conditionValue.uint64 = &luid_value;
        std::wstring name = to_wide(wanted.name);
        std::wstring description = to_wide(wanted.description);
        UINT64 id = 0;
        error = add_filter(name, description, wanted.sublayer_key, wanted.weight, condition,
                           FWP_ACTION_BLOCK, &id);
        if (error != ERROR_SUCCESS) return {0, FilterStep::add, error};
        return {id, FilterStep::none, 0};
    }

    // Takes the id that add_app_permit or add_interface_block returned on success.
    unsigned long delete_filter(uint64_t id) override { return FwpmFilterDeleteById0(handle_, id); }

    unsigned long delete_sublayer(const Guid& key) override {
        GUID k = to_guid(key);
        return FwpmSubLayerDeleteByKey0(handle_, &k);
    }

    unsigned long delete_provider(const Guid& key) override {
        GUID k = to_guid(key);
        return FwpmProviderDeleteByKey0(handle_, &k);
    }

  private:
    // Shared by the permit and the block, which differ only in condition, action and texts. The
    // layer is where outgoing IPv4 connections are authorised, so the filter is consulted when a
    // connection is made, not for each packet.
    DWORD add_filter(std::wstring& name, std::wstring& description, const Guid& sublayer,
                     uint8_t weight, FWPM_FILTER_CONDITION0& condition, FWP_ACTION_TYPE action,
                     UINT64* id) {
        FWPM_FILTER0 filter{};
        filter.displayData.name = name.data();
        filter.displayData.description = description.data();
        filter.layerKey = kLayerAleAuthConnectV4;
        filter.subLayerKey = to_guid(sublayer);
        // With an 8-bit type the weight picks one of 16 bands, 0 to 15, and the platform orders
        // filters inside a band itself. Higher bands are looked at first within a sublayer: a
        // permit at 10 is met before a block at 5, so the permitted program gets through there.
        filter.weight.type = FWP_UINT8;
        filter.weight.uint8 = weight;
        // One condition is enough to narrow the filter; with none it would match every connection
        // at this layer.
        filter.numFilterConditions = 1;
        filter.filterCondition = &condition;
        filter.action.type = action;
        return FwpmFilterAdd0(handle_, &filter, nullptr, id);
    }

    HANDLE handle_;
};

}  // namespace

// Opens a session with the local engine. On success the WfpEngine owns the handle and closes it
// when destroyed; on failure the pointer is null and the error says why.
EngineOpen open_filter_engine() {
    FWPM_SESSION0 session{};
    session.flags = kSessionFlagDynamic;
    HANDLE handle = nullptr;
    DWORD error = FwpmEngineOpen0(nullptr, RPC_C_AUTHN_DEFAULT, nullptr, &session, &handle);
    if (error != ERROR_SUCCESS) return {nullptr, error};
    return {std::make_unique<WfpEngine>(handle), 0};
}

}  // namespace tirn::platform
