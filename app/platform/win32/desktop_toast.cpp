/*
 * Shows notifications as balloons of a taskbar icon that belongs to a hidden window, and passes
 * clicks on them to a handler. The window, the icon, the handler and the last payload sit in one
 * process-wide state, and an icon must have been added by toast_init before toast_show works.
 * Clicks arrive as window messages, so the thread that ran toast_init has to pump messages. After
 * toast_shutdown a new toast_init builds everything again.
 */
#include "platform/desktop_toast.h"

#include <windows.h>

#include <shellapi.h>
#include <shobjidl.h>

#include <vector>

namespace tirn::platform {

namespace {

constexpr UINT kCallbackMessage = WM_APP + 1;
constexpr UINT kIconId = 1;
constexpr wchar_t kWindowClass[] = L"TirnVPN_NotifyWindow";

// Nothing here is locked: the calls belong on the thread that created the window, which is also
// the only one able to destroy it.
struct State {
    HWND window = nullptr;
    HICON icon = nullptr;
    bool owns_icon = false;
    bool icon_added = false;
    std::wstring tip;
    ToastClick on_click;
    // The click message carries no payload, so the one given to the latest toast_show is kept here
    // for the handler.
    std::string last_payload;
    UINT taskbar_created = 0;
};

State& state() {
    static State s;
    return s;
}

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

// Copies at most `capacity - 1` units and never half a surrogate pair.
template <size_t N>
void copy_cut(wchar_t (&dest)[N], const std::wstring& text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    // With a 64-unit field, a 70-unit title is cut to 63 units, or to 62 when the last unit kept
    // would be the first half of a pair.
    if (n > 0 && n < text.size() && IS_HIGH_SURROGATE(text[n - 1])) --n;
    text.copy(dest, n);
    dest[n] = L'\0';
}

std::string last_error_text(const char* what) {
    return std::string(what) + " failed, error " + std::to_string(GetLastError());
}

// A PNG (or ICO image) file as an icon: CreateIconFromResourceEx takes PNG
// data since Windows Vista.
HICON icon_from_file(const std::string& path) {
    if (path.empty()) return nullptr;
    HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    LARGE_INTEGER size{};
    std::vector<BYTE> bytes;
    // Only files from 1 byte to just under 1 MiB are read. An empty, larger or partly read file
    // leaves no bytes and so gives no icon.
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart < (1 << 20)) {
        bytes.resize(size_t(size.QuadPart));
        DWORD read = 0;
        if (!ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr) ||
            read != bytes.size())
            bytes.clear();
    }
    CloseHandle(file);
    if (bytes.empty()) return nullptr;
    return CreateIconFromResourceEx(bytes.data(), DWORD(bytes.size()), TRUE, 0x00030000, 0, 0,
                                    LR_DEFAULTCOLOR);
}

// The shell knows the icon by its window and id together, so adding, changing and deleting must
// all start from this same pair.
NOTIFYICONDATAW icon_data() {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = state().window;
    data.uID = kIconId;
    return data;
}

bool add_icon() {
    State& s = state();
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kCallbackMessage;
    data.hIcon = s.icon;
    copy_cut(data.szTip, s.tip);
    if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
    // The version is set after every add, also after an Explorer restart, because window_proc
    // reads lparam in the version 4 layout.
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    s.icon_added = true;
    return true;
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    State& s = state();
    if (message == kCallbackMessage) {
        // Version 4: the event is the low word of lparam.
        if (LOWORD(lparam) == NIN_BALLOONUSERCLICK && s.on_click) s.on_click(s.last_payload);
        return 0;
    }
    // Messages already arrive while the window is being created, before the id is registered. The
    // zero test keeps WM_NULL, which is 0, from matching then.
    if (s.taskbar_created != 0 && message == s.taskbar_created) {
        // Explorer restarted: the icon has to be added again.
        s.icon_added = false;
        add_icon();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

bool toast_init(const ToastSetup& setup, ToastClick on_click, std::string* error) {
    State& s = state();
    // The handler is replaced even when the icon is already up; the rest of the setup is then
    // ignored.
    s.on_click = std::move(on_click);
    if (s.icon_added) return true;
    if (!setup.app_user_model_id.empty())
        SetCurrentProcessExplicitAppUserModelID(widen(setup.app_user_model_id).c_str());
    s.tip = widen(setup.app_name);
    if (!s.window) {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = window_proc;
        cls.hInstance = instance;
        cls.lpszClassName = kWindowClass;
        // The class stays registered after toast_shutdown, which destroys just the window, so
        // finding it there on a second start is no error.
        if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            if (error) *error = last_error_text("RegisterClassExW");
            return false;
        }
        // A hidden top-level window rather than a message-only one: only
        // top-level windows hear that the taskbar was created again.
        s.window = CreateWindowExW(0, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                   instance, nullptr);
        if (!s.window) {
            if (error) *error = last_error_text("CreateWindowExW");
            return false;
        }
        s.taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    }
    if (!s.icon) {
        s.icon = icon_from_file(setup.icon_path);
        // Only an icon made from the file is ours to destroy; those from LoadIconW are shared.
        s.owns_icon = s.icon != nullptr;
        if (!s.icon) s.icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
        if (!s.icon) s.icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
    }
    // On failure the window and the icon are kept, so the next toast_init goes straight to another
    // try at adding.
    if (!add_icon()) {
        if (error) *error = last_error_text("Shell_NotifyIconW(NIM_ADD)");
        return false;
    }
    return true;
}

bool toast_show(std::string_view title, std::string_view body, std::string_view payload,
                std::string* error) {
    State& s = state();
    if (!s.icon_added) {
        if (error) *error = "not initialised";
        return false;
    }
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_INFO;
    copy_cut(data.szInfoTitle, widen(title));
    copy_cut(data.szInfo, widen(body));
    data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON | NIIF_RESPECT_QUIET_TIME;
    data.hBalloonIcon = s.icon;
    // Stored before the shell is called, so that a click finds the payload of the balloon being
    // shown.
    s.last_payload = std::string(payload);
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
        if (error) *error = last_error_text("Shell_NotifyIconW(NIM_MODIFY)");
        return false;
    }
    return true;
}

void toast_shutdown() {
    State& s = state();
    // The icon goes first, while the window that identifies it still exists, and its image is
    // destroyed last.
    if (s.icon_added) {
        NOTIFYICONDATAW data = icon_data();
        Shell_NotifyIconW(NIM_DELETE, &data);
        s.icon_added = false;
    }
    if (s.window) {
        DestroyWindow(s.window);
        s.window = nullptr;
    }
    if (s.icon && s.owns_icon) DestroyIcon(s.icon);
    s.icon = nullptr;
    s.on_click = nullptr;
}

}  // namespace tirn::platform
