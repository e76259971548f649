#include "core_config.h"

#include <vector>

#include "protocol/openvpn_options.h"

namespace tirn::service {

namespace ovpn = protocol::openvpn;

namespace {

CoreConfig refused(std::string reason) {
    return {std::nullopt, std::move(reason)};
}

// The option that named a file becomes an inline block of its content.
std::string inline_file(ovpn::Entry& entry, size_t argument, const platform::FileReader& read) {
    const std::string name = entry.words[0];
    platform::FileRead file = read(entry.words[argument], kMaxCredentialsBytes);
    if (!file.content)
        return "line " + std::to_string(entry.first_line + 1) + ": the file of option '" + name +
               "' cannot be read with the caller's rights";
    std::string error;
    std::string body = ovpn::to_block_body(*file.content, name, error);
    if (!error.empty())
        return "line " + std::to_string(entry.first_line + 1) + ": the file of option '" + name +
               "' cannot be inlined: " + error;
    entry.kind = ovpn::EntryKind::block;
    entry.words = {name};
    entry.body = std::move(body);
    return {};
}

}  // namespace

CoreConfig prepare_core_config(const std::string& path, const platform::FileReader& read) {
    if (!read) return refused("the caller cannot hand the service files");
    platform::FileRead file = read(path, ovpn::kMaxConfigBytes);
    // One reason for every failure: the reply and the log must not tell a
    // missing file from one the caller may not read.
    if (!file.content) return refused("the configuration cannot be read with the caller's rights");
    ovpn::ScreenResult screen = ovpn::screen_config(*file.content);
    if (!screen.allowed) return refused(screen.reason);
    for (ovpn::Entry& entry : screen.entries) {
        std::optional<size_t> argument = ovpn::file_argument(entry);
        if (!argument) continue;
        std::string reason = inline_file(entry, *argument, read);
        if (!reason.empty()) return refused(reason);
    }
    std::string text = ovpn::render_config(screen.entries);
    // The copy must read back as exactly what was screened.
    ovpn::ScreenResult again = ovpn::screen_config(text);
    if (!again.allowed || ovpn::render_config(again.entries) != text)
        return refused("the configuration does not read back the same once written");
    return {std::move(text), {}};
}

}  // namespace tirn::service
