// Sockets, files and pipes are kernel handles on Windows: the process has no
// descriptor table with a limit to raise (the C runtime's _setmaxstdio only
// caps its own FILE streams, which the service does not use for any of them).
// Handles are bounded by memory alone, so the proxy keeps its configured cap.
#include "platform/descriptor_limit.h"

namespace tirn::platform {

size_t descriptor_limit() {
    return kNoDescriptorLimit;
}

size_t raise_descriptor_limit() {
    return kNoDescriptorLimit;
}

bool below_descriptor_budget(intptr_t, size_t) {
    return true;
}

}  // namespace tirn::platform
