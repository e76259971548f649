/*
 * Writes lines to standard output and routes SIGINT and SIGTERM through one handler to a single
 * process-wide callback.
 */
#include "platform/console.h"

#include <signal.h>

#include <cstdio>

namespace tirn::platform {

namespace {

void (*g_on_stop)() = nullptr;

void stop_signal(int) {
    if (g_on_stop) g_on_stop();
}

}  // namespace

void print_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void on_console_stop(void (*on_stop)()) {
    // Set before the handlers are installed, so a signal arriving right after sigaction finds the
    // callback.
    g_on_stop = on_stop;
    struct sigaction action {};
    action.sa_handler = stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace tirn::platform
