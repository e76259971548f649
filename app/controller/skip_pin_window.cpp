#include "controller/skip_pin_window.h"

namespace tirn {

using std::chrono::steady_clock;

SkipPinWindow::SkipPinWindow(Clock clock, QObject* parent)
    : QObject(parent),
      clock_(clock ? std::move(clock) : Clock([] { return steady_clock::now(); })) {
    expiry_.setSingleShot(true);
    connect(&expiry_, &QTimer::timeout, this, &SkipPinWindow::recheck);
}

bool SkipPinWindow::active() const {
    return clock_() < until_;
}

void SkipPinWindow::open() {
    holdUntil(clock_() + kLongest);
}

void SkipPinWindow::close() {
    if (!active()) return;
    holdUntil(std::min(until_, clock_() + steady_clock::duration(kCloseDelay)));
}

void SkipPinWindow::closeNow() {
    holdUntil(clock_());
}

void SkipPinWindow::holdUntil(steady_clock::time_point end) {
    until_ = end;
    recheck();
}

// Reports a change, and wakes up again when the window should end. The
// clock decides; the timer only makes sure watchers hear of the end.
void SkipPinWindow::recheck() {
    const bool now = active();
    if (now != reported_) {
        reported_ = now;
        emit activeChanged();
    }
    expiry_.stop();
    if (now) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until_ - clock_());
        expiry_.start(std::max(left, std::chrono::milliseconds(1)));
    }
}

}  // namespace tirn
