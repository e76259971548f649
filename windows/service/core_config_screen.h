// The check a VPN core configuration must pass before the service starts the
// core (as LocalSystem) on it: nothing that runs a program, loads a plugin or
// provider, changes folder or writes a file, and every file it reads either
// inline or inside the data folder. The text is split into options the way
// the core reads it: lines, any white space between words, an optional
// leading "--", quoted words, and inline <tag> blocks.
#pragma once

#include <string>
#include <string_view>

namespace tirn::service {

struct ScreenResult {
    bool allowed = true;
    // Why it was refused; names only an option, never the file's content.
    std::string reason;
};

// `file_allowed(path)` says whether a file argument may be read.
ScreenResult screen_core_config(std::string_view text, bool (*file_allowed)(std::string_view));

}  // namespace tirn::service
