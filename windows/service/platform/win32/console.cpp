#include "platform/console.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "platform/win32/wide.h"

namespace tirn::platform {

namespace {

void (*g_on_stop)() = nullptr;

BOOL WINAPI console_control(DWORD) {
    if (g_on_stop) g_on_stop();
    // Closing the window, log-off and shut-down end the process as soon as
    // this returns: wait here instead, so the stop sequence runs to its end
    // (the process ends when the main routine returns, or when Windows stops
    // waiting).
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void print_line(std::string_view text) {
    std::fputws(to_wide(text).c_str(), stdout);
    std::fputwc(L'\n', stdout);
    std::fflush(stdout);
}

void on_console_stop(void (*on_stop)()) {
    g_on_stop = on_stop;
    SetConsoleCtrlHandler(console_control, TRUE);
}

}  // namespace tirn::platform
