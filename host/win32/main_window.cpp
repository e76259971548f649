/*
 * Creates the top-level window, hosts the engine's view in it and routes its messages. create()
 * registers the class, makes the window hidden at a DPI-scaled place, asks the engine for the
 * child and leaves showing the window to the engine's first-frame callback. procedure() ties the
 * window handle to its object through the window's user data; after that each message goes to the
 * engine first, and to the switch in handle() only if the engine leaves it. The engine is held by
 * reference, so it must outlive the window.
 */
#include "win32/main_window.h"

#include <shellscalingapi.h>

#include "host_rules.h"
#include "win32/engine_view.h"
#include "win32/title_bar_theme.h"

namespace tirn::host {

namespace {

// Looked up at run time: neither exists on every Windows version the program
// starts on.
template <typename Function>
Function systemFunction(const wchar_t* module, const char* name) {
    // A module loaded here is not released, so the returned pointer stays valid. Callers must
    // handle null.
    HMODULE handle = GetModuleHandleW(module);
    if (!handle) handle = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!handle) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

void enableNonClientDpiScaling(HWND window) {
    using Enable = BOOL(WINAPI*)(HWND);
    if (auto enable = systemFunction<Enable>(L"User32.dll", "EnableNonClientDpiScaling"))
        enable(window);
}

unsigned monitorDpi(POINT origin) {
    using GetDpi = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
    HMONITOR monitor = MonitorFromPoint(origin, MONITOR_DEFAULTTONEAREST);
    UINT x = 0;
    UINT y = 0;
    if (auto getDpi = systemFunction<GetDpi>(L"Shcore.dll", "GetDpiForMonitor"))
        if (SUCCEEDED(getDpi(monitor, MDT_EFFECTIVE_DPI, &x, &y))) return x;
    // Without the function, or when it fails, the placement stays unscaled at 1000 x 720.
    return kBaseDpi;
}

Rect toRect(const RECT& r) {
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

bool registerClass(HINSTANCE instance, WNDPROC procedure) {
    // Initialised once: later calls return the first result, a failure included, and their
    // arguments are not used.
    static const bool registered = [instance, procedure] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = procedure;
        wc.hInstance = instance;
        wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
        wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        wc.lpszClassName = MainWindow::kClassName;
        return RegisterClassExW(&wc) != 0;
    }();
    return registered;
}

}  // namespace

std::unique_ptr<MainWindow> MainWindow::create(HINSTANCE instance, EngineView& engine) {
    if (!registerClass(instance, &MainWindow::procedure)) return nullptr;
    std::unique_ptr<MainWindow> self(new MainWindow(engine));

    // The window does not exist yet, so the DPI comes from the monitor nearest its unscaled
    // corner; at 144 dpi the placement is (15, 15) with 1500 x 1080.
    const Rect placement = scaledPlacement(monitorDpi({kInitialPlacement.x, kInitialPlacement.y}));
    // self travels as the creation parameter to WM_NCCREATE. handle() already runs during this
    // call, while child_ is still null and the engine has no view.
    HWND window =
        CreateWindowExW(0, kClassName, kWindowTitleW, WS_OVERLAPPEDWINDOW, placement.x, placement.y,
                        placement.width, placement.height, nullptr, nullptr, instance, self.get());
    if (!window) return nullptr;
    applyTitleBarTheme(window);

    RECT client{};
    GetClientRect(window, &client);
    self->child_ = engine.create(window, client.right - client.left, client.bottom - client.top);
    if (!self->child_) return nullptr;  // the destructor destroys the window
    // Captures the handle, not self; the engine may run this before create() returns, as
    // PlaceholderView does.
    engine.onFirstFrame([window] {
        ShowWindow(window, SW_SHOWNORMAL);
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    });
    return self;
}

MainWindow::~MainWindow() {
    // WM_DESTROY clears window_, so a window that is already gone is not destroyed twice.
    if (window_) DestroyWindow(window_);
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* self =
            static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        // Set before any message reaches handle(), which passes window_ on to the engine and to
        // DefWindowProcW.
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // This scaling can only be switched on while WM_NCCREATE is being handled.
        enableNonClientDpiScaling(window);
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // Messages before WM_NCCREATE (the first size query) get the defaults.
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    HWND window = window_;
    if (std::optional<LRESULT> handled =
            engine_.handleTopLevelMessage(window, message, wparam, lparam))
        return *handled;

    switch (message) {
        case WM_CLOSE:
            // Closing ends the program at once; the tunnel and the service keep
            // running. Work before the end belongs to the engine's close hook.
            ExitProcess(0);
        case WM_DESTROY:
            window_ = nullptr;
            PostQuitMessage(0);
            return 0;
        case WM_SIZE:
            // The low and high words of lparam are the new client width and height, which the
            // child fills.
            if (child_) MoveWindow(child_, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
            return 0;
        case WM_ACTIVATE:
            // Keyboard input belongs to the view, not to the frame around it.
            if (child_) SetFocus(child_);
            return 0;
        case WM_GETMINMAXINFO: {
            MONITORINFO info{};
            info.cbSize = sizeof info;
            // Leaving the switch here hands the message to DefWindowProcW, so the system's own
            // limits stay.
            if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info)) break;
            const MaximizedBounds bounds =
                maximizedBounds(toRect(info.rcMonitor), toRect(info.rcWork));
            auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
            limits->ptMaxSize = {bounds.width, bounds.height};
            // The track size also caps resizing by hand at the work area's size.
            limits->ptMaxTrackSize = {bounds.width, bounds.height};
            limits->ptMaxPosition = {bounds.x, bounds.y};
            return 0;
        }
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            // The system's suggested rectangle suits the new DPI; the WM_SIZE that follows a size
            // change resizes the child.
            SetWindowPos(window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_DWMCOLORIZATIONCOLORCHANGED:
            applyTitleBarTheme(window);
            return 0;
        case WM_FONTCHANGE:
            engine_.reloadSystemFonts();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace tirn::host
