// The desktop program's fixed values and the arithmetic of its window, shared
// by the Windows program and the Linux one (plain C++, tested on Linux).
#pragma once

#include <cstdint>
#include <optional>

namespace tirn::host {

// Also the key by which a second copy finds the first one's window.
inline constexpr const char* kWindowTitle = "TirnVPN";
inline constexpr const wchar_t* kWindowTitleW = L"TirnVPN";
inline constexpr const wchar_t* kSingleInstanceMutex = L"Global\\TirnVPN_SingleInstance";
// The registry value that holds the user's light/dark choice for apps.
inline constexpr const wchar_t* kPersonalizeKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr const wchar_t* kAppsUseLightTheme = L"AppsUseLightTheme";
// The icon resource of the program's window class.
inline constexpr int kIconResource = 101;

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// The first window's place in 96-dpi units.
inline constexpr Rect kInitialPlacement{10, 10, 1000, 720};
inline constexpr unsigned kBaseDpi = 96;

// The initial placement in physical pixels on a monitor of `dpi`, rounded to
// the nearest pixel (halves away from zero). An unknown dpi (0) counts as 96.
Rect scaledPlacement(unsigned dpi);

// Whether the title bar is drawn dark: only when apps are set to the dark
// theme (value 0). Missing or unreadable means the system's default (light).
bool darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme);

// A maximised window fills the monitor's work area and never the taskbar:
// the maximum size is the work area's, the maximised position the work
// area's offset from the monitor's corner. Both rectangles are in screen
// coordinates.
struct MaximizedBounds {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const MaximizedBounds&) const = default;
};
MaximizedBounds maximizedBounds(const Rect& monitor, const Rect& workArea);

}  // namespace tirn::host
