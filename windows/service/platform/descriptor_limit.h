// How many descriptors (sockets and files) the service may hold at once, and
// how close it is to that limit. On Linux the per-process table is capped by
// RLIMIT_NOFILE; on Windows sockets and files are kernel handles with no
// per-process table to run out of.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tirn::platform {

inline constexpr size_t kNoDescriptorLimit = SIZE_MAX;

// Raises the soft limit to the hard one (once, at service start, before
// anything sizes itself from the limit). Returns the limit now in force.
size_t raise_descriptor_limit();
size_t descriptor_limit();

// True when the descriptor's number is below `budget`. Linux always hands out
// the lowest free number, so a descriptor numbered n means all n below it are
// open: at most `limit - n - 1` are left. Always true on Windows, where handle
// values say nothing about how many are open.
bool below_descriptor_budget(intptr_t descriptor, size_t budget);

}  // namespace tirn::platform
