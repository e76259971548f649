/*
 * Stateless arithmetic and a theme test for the desktop window, using only the arguments and the
 * header's constants.
 */
#include "host_rules.h"

namespace tirn::host {

namespace {

int scale(int value, unsigned dpi) {
    // Widened so the product cannot overflow an int. At 120 dpi, 10 becomes (1200 + 48) / 96 = 13.
    const long long scaled = static_cast<long long>(value) * dpi;
    // Round halves away from zero, as the system's MulDiv does.
    const long long half = kBaseDpi / 2;
    return static_cast<int>(scaled >= 0 ? (scaled + half) / kBaseDpi : (scaled - half) / kBaseDpi);
}

}  // namespace

Rect scaledPlacement(unsigned dpi) {
    if (dpi == 0) dpi = kBaseDpi;
    const Rect& r = kInitialPlacement;
    return {scale(r.x, dpi), scale(r.y, dpi), scale(r.width, dpi), scale(r.height, dpi)};
}

bool darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme) {
    return appsUseLightTheme.has_value() && *appsUseLightTheme == 0;
}

MaximizedBounds maximizedBounds(const Rect& monitor, const Rect& workArea) {
    // A work area at (1920, 40) on a monitor at (1920, 0) gives the position (0, 40).
    return {workArea.x - monitor.x, workArea.y - monitor.y, workArea.width, workArea.height};
}

}  // namespace tirn::host
