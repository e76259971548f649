/*
 * Comma lists are plain strings, and membership is tested on whole elements before anything is
 * appended.
 */
#include "address_list.h"

namespace tirn {

bool list_contains(std::string_view list, std::string_view element) {
    if (element.empty()) return false;
    for (size_t pos = list.find(element); pos != std::string_view::npos;
         pos = list.find(element, pos + 1)) {
        bool starts = pos == 0 || list[pos - 1] == ',';
        size_t end = pos + element.size();
        bool ends = end == list.size() || list[end] == ',';
        if (starts && ends) return true;
    }
    return false;
}

void append_unique(std::string_view element, std::string& list, size_t size) {
    if (list_contains(list, element)) return;
    if (list.size() + element.size() + 2 >= size) return;
    if (!list.empty()) list += ',';
    list += element;
}

}  // namespace tirn
