// The title bar follows the user's light/dark choice for apps.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

namespace tirn::host {

// HKCU\...\Themes\Personalize\AppsUseLightTheme; nothing when missing or
// not a 32-bit number.
std::optional<std::uint32_t> readAppsUseLightTheme();

// Sets the window's immersive dark-mode attribute from the setting; when the
// setting cannot be read the title bar keeps the system default.
void applyTitleBarTheme(HWND window);

}  // namespace tirn::host
