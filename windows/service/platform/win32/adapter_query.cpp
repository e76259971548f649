/*
 * Asks Windows for its network adapters and copies the linked list it gets back into plain
 * records, so callers hold no pointer into the system's buffer. query_adapters chooses what to ask
 * for, and to_ip decides which socket addresses are kept: IPv4 and IPv6 pass, other families and
 * null pointers are dropped.
 */
#include "platform/adapter_query.h"

// winsock2.h must come before the IP helper headers.
#include <winsock2.h>

#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <cstring>
#include <vector>

#include "platform/win32/wide.h"

namespace tirn::platform {

namespace {

bool to_ip(const SOCKADDR* address, IpAddress& out) {
    if (!address) return false;
    if (address->sa_family == AF_INET) {
        out.family = IpAddress::Family::v4;
        std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
        return true;
    }
    if (address->sa_family == AF_INET6) {
        out.family = IpAddress::Family::v6;
        std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr,
                    16);
        return true;
    }
    return false;
}

}  // namespace

std::optional<std::vector<AdapterRecord>> query_adapters(AdapterQuery what) {
    ULONG flags = GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_ANYCAST;
    // Gateways are listed only on request, so has_gateway can be true only for an addresses query,
    // and that query in turn leaves dns_servers empty.
    if (what == AdapterQuery::addresses)
        flags |= GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 65536;
    std::vector<unsigned char> buffer(size);
    ULONG rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    // The failed call has written the size it needs into `size`, so one retry normally fits. If
    // the list grows again in between, the second overflow ends in nullopt like other errors.
    if (rc == ERROR_BUFFER_OVERFLOW) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR) return std::nullopt;

    std::vector<AdapterRecord> out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        AdapterRecord record;
        record.if_type = a->IfType;
        record.description = a->Description ? to_utf8(a->Description) : std::string();
        record.friendly_name = a->FriendlyName ? to_utf8(a->FriendlyName) : std::string();
        record.up = a->OperStatus == IfOperStatusUp;
        record.has_gateway = a->FirstGatewayAddress != nullptr;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            UnicastAddress address;
            // An address of another family is left out, but its adapter is still recorded, if need
            // be with an empty list.
            if (!to_ip(u->Address.lpSockaddr, address.address)) continue;
            address.prefix_length = u->OnLinkPrefixLength;
            record.unicast.push_back(address);
        }
        for (auto* d = a->FirstDnsServerAddress; d; d = d->Next) {
            IpAddress ip;
            if (to_ip(d->Address.lpSockaddr, ip)) record.dns_servers.push_back(ip);
        }
        out.push_back(std::move(record));
    }
    return out;
}

}  // namespace tirn::platform
