// A one-shot timer that one thread arms and another waits on. The pipe
// server arms it while its accepting thread serves a client, so that a
// waiting thread takes over the accepting only when that client takes long;
// arming and disarming wake nobody.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/stop_event.h"

namespace tirn::platform {

class WaitableTimer {
  public:
    // nullptr when the OS object cannot be created.
    static std::unique_ptr<WaitableTimer> create();
    ~WaitableTimer();
    WaitableTimer(const WaitableTimer&) = delete;
    WaitableTimer& operator=(const WaitableTimer&) = delete;

    // Fires once, `after` from now (replacing an earlier arming).
    void arm(std::chrono::microseconds after);
    void disarm();
    // Waits until the timer fires (true, and the firing is used up) or the
    // stop event is signalled (false).
    bool wait(const StopEvent& stop);

  private:
    explicit WaitableTimer(intptr_t native) : native_(native) {}
    intptr_t native_;
};

}  // namespace tirn::platform
