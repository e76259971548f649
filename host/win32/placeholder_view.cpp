/*
 * Draws a plain themed page with the program's name as the window's child. create() registers a
 * child class once and makes the view at the given client size; painting then runs entirely in
 * paintProcedure(), which keeps no state and reads the theme afresh each time. onFirstFrame()
 * calls back at once, so the main window is shown while it is still being created.
 */
#include "win32/placeholder_view.h"

#include <utility>

#include "host_rules.h"
#include "win32/title_bar_theme.h"

namespace tirn::host {

namespace {

constexpr const wchar_t* kClassName = L"TirnVPNPlaceholderView";

LRESULT CALLBACK paintProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_PAINT) return DefWindowProcW(window, message, wparam, lparam);
    PAINTSTRUCT paint;
    // BeginPaint() marks the area as painted; without it Windows would keep sending WM_PAINT.
    HDC dc = BeginPaint(window, &paint);
    const bool dark = darkTitleBar(readAppsUseLightTheme());
    RECT area;
    GetClientRect(window, &area);
    HBRUSH page = CreateSolidBrush(dark ? RGB(0x12, 0x12, 0x12) : RGB(0xFF, 0xFF, 0xFF));
    FillRect(dc, &area, page);
    DeleteObject(page);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0x38, 0xC6, 0xBE));
    // DT_VCENTER works only together with DT_SINGLELINE.
    DrawTextW(dc, kWindowTitleW, -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EndPaint(window, &paint);
    return 0;
}

}  // namespace

PlaceholderView::PlaceholderView(std::vector<std::string> arguments)
    : arguments_(std::move(arguments)) {}

HWND PlaceholderView::create(HWND parent, int width, int height) {
    auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE));
    static const bool registered = [instance] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        // A size change repaints the whole view, since the centred name moves.
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = paintProcedure;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.lpszClassName = kClassName;
        return RegisterClassExW(&wc) != 0;
    }();
    if (!registered) return nullptr;
    // WS_VISIBLE shows nothing until the parent itself is shown.
    return CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, parent,
                           nullptr, instance, nullptr);
}

void PlaceholderView::onFirstFrame(std::function<void()> shown) {
    // Nothing to wait for: it paints on demand.
    shown();
}

}  // namespace tirn::host
