/*
 * Reads the user's theme choice from the registry and passes it to the window manager as the title
 * bar's dark flag.
 */
#include "win32/title_bar_theme.h"

#include <dwmapi.h>

#include "host_rules.h"

namespace tirn::host {

namespace {
// DWMWA_USE_IMMERSIVE_DARK_MODE (Windows 10 20H1 and later); older MinGW
// headers do not name it.
constexpr DWORD kImmersiveDarkMode = 20;
}  // namespace

std::optional<std::uint32_t> readAppsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof value;
    // The type filter makes a value of another type fail, so it counts as missing.
    if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kAppsUseLightTheme, RRF_RT_REG_DWORD,
                     nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

void applyTitleBarTheme(HWND window) {
    const std::optional<std::uint32_t> value = readAppsUseLightTheme();
    if (!value) return;
    // FALSE is sent too, so a window made dark earlier turns light when the value changes from 0
    // to 1.
    const BOOL dark = darkTitleBar(value) ? TRUE : FALSE;
    DwmSetWindowAttribute(window, kImmersiveDarkMode, &dark, sizeof dark);
}

}  // namespace tirn::host
