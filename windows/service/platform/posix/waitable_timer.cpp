/*
 * Runs a one-shot timer on a timerfd, so that wait can sleep in a single poll() on both the timer
 * and the stop event.
 */
#include "platform/waitable_timer.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tirn::platform {

std::unique_ptr<WaitableTimer> WaitableTimer::create() {
    int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0) return nullptr;
    return std::unique_ptr<WaitableTimer>(new WaitableTimer(fd));
}

WaitableTimer::~WaitableTimer() {
    ::close(int(native_));
}

void WaitableTimer::arm(std::chrono::microseconds after) {
    itimerspec when{};
    when.it_value.tv_sec = time_t(after.count() / 1000000);
    // 2500000 microseconds become 2 s and 500000000 ns.
    when.it_value.tv_nsec = long(after.count() % 1000000) * 1000;
    // An all-zero time would disarm the timer, so a zero delay becomes 1 ns.
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    ::timerfd_settime(int(native_), 0, &when, nullptr);
}

void WaitableTimer::disarm() {
    itimerspec when{};
    ::timerfd_settime(int(native_), 0, &when, nullptr);
}

bool WaitableTimer::wait(const StopEvent& stop) {
    for (;;) {
        pollfd fds[2] = {{int(native_), POLLIN, 0}, {int(stop.native()), POLLIN, 0}};
        int rc = ::poll(fds, 2, -1);
        if (rc < 0 && errno == EINTR) continue;
        // Stop wins when both are ready.
        if (rc < 0 || fds[1].revents) return false;
        // The read uses up the expiry; otherwise the next wait would return at once.
        uint64_t fired = 0;
        // Disarmed after it fired and before this read: nothing to use up.
        if (::read(int(native_), &fired, sizeof fired) == ssize_t(sizeof fired)) return true;
    }
}

}  // namespace tirn::platform
