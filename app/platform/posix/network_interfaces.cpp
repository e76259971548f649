#include "platform/network_interfaces.h"

#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tirn::platform {

namespace {

// The calling thread's namespace: /proc/self follows the main thread and
// /sys/class/net the namespace sysfs was mounted in, either of which may be
// another one (a thread or a process that entered a namespace).
constexpr const char* kDeviceTables[] = {"/proc/thread-self/net/dev", "/proc/self/net/dev"};

// Fields after "<name>:" in the device table: 8 receive counters, then 8
// transmit counters; the first of each group is bytes.
constexpr int kSentBytesField = 8;

}  // namespace

std::vector<std::string> interface_names(std::string* error) {
    std::vector<std::string> names;
    struct if_nameindex* list = ::if_nameindex();
    if (!list) {
        if (error) *error = std::string("if_nameindex: ") + std::strerror(errno);
        return names;
    }
    for (const struct if_nameindex* entry = list; entry->if_index != 0; ++entry)
        names.emplace_back(entry->if_name);
    ::if_freenameindex(list);
    return names;
}

std::optional<InterfaceCounters> interface_counters(std::string_view name) {
    std::ifstream table;
    for (const char* path : kDeviceTables) {
        table.open(path);
        if (table) break;
        table.clear();
    }
    // Interface names hold no ':' and no white space, so the first ':' ends
    // the name.
    for (std::string line; std::getline(table, line);) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t start = line.find_first_not_of(' ');
        if (std::string_view(line).substr(start, colon - start) != name) continue;
        std::istringstream fields(line.substr(colon + 1));
        std::uint64_t value = 0;
        InterfaceCounters counters;
        for (int i = 0; i <= kSentBytesField && fields >> value; ++i) {
            if (i == 0) counters.received_bytes = value;
            if (i == kSentBytesField) counters.sent_bytes = value;
        }
        if (!fields) return std::nullopt;
        return counters;
    }
    return std::nullopt;
}

}  // namespace tirn::platform
