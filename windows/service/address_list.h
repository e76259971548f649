// Comma lists of addresses as the firewall commands take them: no spaces,
// each element at most once, bounded by the size of the buffer they were
// meant for (a list silently stops growing when the next element won't fit).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tirn {

bool list_contains(std::string_view list, std::string_view element);

// Appends `element` unless it is already an element of `list`, and only while
// list + element + 2 stays below `size`.
void append_unique(std::string_view element, std::string& list, size_t size);

}  // namespace tirn
