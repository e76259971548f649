/*
 * Wraps a Windows event as a one-way stop flag: after signal(), current and later waits on any
 * thread succeed, since nothing here resets it.
 */
#include "platform/stop_event.h"

#include <windows.h>

namespace tirn::platform {

std::unique_ptr<StopEvent> StopEvent::create() {
    // Manual reset, initially unset; an auto-reset event would release one waiter and clear
    // itself.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return nullptr;
    return std::unique_ptr<StopEvent>(new StopEvent(reinterpret_cast<intptr_t>(event), 0));
}

StopEvent::~StopEvent() {
    CloseHandle(reinterpret_cast<HANDLE>(native_));
}

void StopEvent::signal() {
    SetEvent(reinterpret_cast<HANDLE>(native_));
}

bool StopEvent::wait_for(std::chrono::milliseconds limit) const {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(native_), DWORD(limit.count())) ==
           WAIT_OBJECT_0;
}

bool StopEvent::is_signalled() const {
    // A zero limit tests the state without blocking.
    return wait_for(std::chrono::milliseconds(0));
}

void StopEvent::wait() const {
    WaitForSingleObject(reinterpret_cast<HANDLE>(native_), INFINITE);
}

}  // namespace tirn::platform
