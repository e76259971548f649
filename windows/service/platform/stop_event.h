// A manual-reset event: once signalled it stays signalled. The pipe server
// waits on it together with incoming clients.
#pragma once

#include <chrono>
#include <memory>

namespace tirn::platform {

class StopEvent {
  public:
    // Returns nullptr when the OS object cannot be created.
    static std::unique_ptr<StopEvent> create();
    ~StopEvent();
    StopEvent(const StopEvent&) = delete;
    StopEvent& operator=(const StopEvent&) = delete;

    void signal();
    bool is_signalled() const;
    void wait() const;
    // True when signalled within the limit.
    bool wait_for(std::chrono::milliseconds limit) const;

    // The native waitable object (HANDLE on Windows, a readable fd on Linux).
    intptr_t native() const { return native_; }

  private:
    explicit StopEvent(intptr_t native, intptr_t writer) : native_(native), writer_(writer) {}
    intptr_t native_;
    intptr_t writer_;
};

}  // namespace tirn::platform
