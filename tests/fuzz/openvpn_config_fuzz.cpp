// libFuzzer target: any text through the OpenVPN configuration reader and
// the service's screen. Whatever the screen accepts must, once written back
// as the service writes it, read back as the same entries, all of them in
// the option table; and the reader accounts for every line exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/openvpn_options.h"

namespace ovpn = tirn::protocol::openvpn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    size_t lines = 1;
    for (char c : text)
        lines += c == '\n';
    size_t next = 0;
    for (const ovpn::Entry& entry : ovpn::read_entries(text)) {
        if (entry.first_line != next || entry.line_count == 0) std::abort();
        next += entry.line_count;
    }
    if (next != lines) std::abort();

    ovpn::ScreenResult screen = ovpn::screen_config(text);
    if (!screen.allowed) return 0;
    const std::string rendered = ovpn::render_config(screen.entries);
    ovpn::ScreenResult again = ovpn::screen_config(rendered);
    if (!again.allowed) std::abort();
    for (const ovpn::Entry& entry : again.entries)
        if (!ovpn::check_entry(entry).empty() || entry.kind == ovpn::EntryKind::comment)
            std::abort();
    if (ovpn::render_config(again.entries) != rendered) std::abort();
    return 0;
}
