#pragma once

#include <string_view>

namespace tirn::platform {

// Writes one line to standard output (wide text on Windows, as the console
// expects) followed by a line break.
void print_line(std::string_view text);

// Has `on_stop` called when the console asks the program to end: SIGINT
// (Ctrl+C) or SIGTERM on Linux; Ctrl+C, Ctrl+Break, closing the window, log-off
// or shut-down on Windows. On Linux it runs inside the signal handler, so it
// may only do what is async-signal-safe. The program ends when its main
// routine returns.
void on_console_stop(void (*on_stop)());

}  // namespace tirn::platform
