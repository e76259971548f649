#include "platform/descriptor_limit.h"

#include <sys/resource.h>

namespace tirn::platform {

size_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kNoDescriptorLimit;
    return size_t(limit.rlim_cur);
}

// Linux never lets the hard limit of RLIMIT_NOFILE pass fs.nr_open, so the
// hard limit itself is always a value the soft one can take.
size_t raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return descriptor_limit();
}

bool below_descriptor_budget(intptr_t descriptor, size_t budget) {
    return descriptor >= 0 && size_t(descriptor) < budget;
}

}  // namespace tirn::platform
