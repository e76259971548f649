#include "platform/network_interfaces.h"

// The order matters: winsock2.h before the IP Helper headers.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

namespace tirn::platform {

namespace {

// Only the names are wanted: skip the address lists.
constexpr ULONG kFlags = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                         GAA_FLAG_SKIP_DNS_SERVER;

std::string utf8(const wchar_t* wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(size_t(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// The adapter list, in 8-byte units so the records are aligned. The list may
// grow between the size the call asks for and the next call: a few tries.
struct AdapterList {
    std::vector<ULONGLONG> buffer;
    ULONG error = ERROR_SUCCESS;

    AdapterList() {
        ULONG size = 16 * 1024;
        for (int attempt = 0; attempt < 4; ++attempt) {
            buffer.assign(size / sizeof(ULONGLONG) + 1, 0);
            size = ULONG(buffer.size() * sizeof(ULONGLONG));
            error = GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, first(), &size);
            if (error != ERROR_BUFFER_OVERFLOW) break;
        }
        if (error == ERROR_NO_DATA)
            error = ERROR_SUCCESS;  // no adapters at all
        else if (error == ERROR_SUCCESS)
            return;
        buffer.clear();
    }

    IP_ADAPTER_ADDRESSES* first() {
        return buffer.empty() ? nullptr : reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    }
};

}  // namespace

std::vector<std::string> interface_names(std::string* error) {
    std::vector<std::string> names;
    AdapterList list;
    if (list.error != ERROR_SUCCESS) {
        if (error) *error = "GetAdaptersAddresses failed, error " + std::to_string(list.error);
        return names;
    }
    for (const IP_ADAPTER_ADDRESSES* a = list.first(); a; a = a->Next)
        names.push_back(utf8(a->FriendlyName));
    return names;
}

std::optional<InterfaceCounters> interface_counters(std::string_view name) {
    AdapterList list;
    for (const IP_ADAPTER_ADDRESSES* a = list.first(); a; a = a->Next) {
        if (utf8(a->FriendlyName) != name) continue;
        MIB_IF_ROW2 row = {};
        row.InterfaceLuid = a->Luid;
        if (GetIfEntry2(&row) != NO_ERROR) return std::nullopt;
        return InterfaceCounters{row.InOctets, row.OutOctets};
    }
    return std::nullopt;
}

}  // namespace tirn::platform
