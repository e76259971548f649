// Desktop notifications on Windows, in plain C++ so that they build with
// MinGW: a balloon of the application's icon in the notification area
// (Shell_NotifyIconW). Windows 10 and 11 show it as a toast and keep it in
// the notification centre under the application's name. The WinRT toast
// API would need the WinRT projection or its raw COM interfaces, which
// MinGW's headers do not carry; the balloon needs nothing beyond shell32.
//
// A click on the balloon reaches a hidden window of the thread that called
// toast_init (the user-interface thread, whose event loop pumps its
// messages) and is handed to the click handler with the payload of the
// notification shown last (the shell shows one balloon at a time).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tirn::platform {

struct ToastSetup {
    std::string app_name;           // the icon's tooltip
    std::string app_user_model_id;  // the process's identity for the shell
    std::string icon_path;          // a PNG or ICO file; empty: the program's own icon
};

using ToastClick = std::function<void(const std::string& payload)>;

// Adds the notification-area icon. False (with `error`) when the shell
// refused; calling again tries again. Strings are UTF-8.
bool toast_init(const ToastSetup& setup, ToastClick on_click, std::string* error);
// Shows one notification. Title and body are cut to the shell's limits
// (63 and 255 UTF-16 units).
bool toast_show(std::string_view title, std::string_view body, std::string_view payload,
                std::string* error);
// Removes the icon (at exit).
void toast_shutdown();

}  // namespace tirn::platform
