// Shows a desktop notification through the application's notification-area
// icon, then clicks it the way the shell reports a click (the icon's
// callback message with NIN_BALLOONUSERCLICK) and prints what the click
// handler received. Exit code 0 when the handler got the payload.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

#include "platform/desktop_toast.h"

int wmain() {
    std::string clicked;
    std::string error;
    tirn::platform::ToastSetup setup{"TirnVPN", "TirnVPN.TirnVPN", ""};
    if (!tirn::platform::toast_init(
            setup, [&](const std::string& payload) { clicked = payload; }, &error)) {
        std::printf("init failed: %s\n", error.c_str());
        return 2;
    }
    if (!tirn::platform::toast_show("Server update", "Frankfurt is back.", "42", &error)) {
        std::printf("show failed: %s\n", error.c_str());
        return 3;
    }
    HWND window = FindWindowW(L"TirnVPN_NotifyWindow", nullptr);
    if (!window) {
        std::printf("no notification window\n");
        return 4;
    }
    PostMessageW(window, WM_APP + 1, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, 1));
    MSG msg;
    for (int i = 0; i < 100 && clicked.empty(); ++i) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
    tirn::platform::toast_shutdown();
    std::printf("clicked: %s\n", clicked.c_str());
    return clicked == "42" ? 0 : 1;
}
