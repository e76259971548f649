/*
 * Wraps a one-shot Windows timer that a thread arms and then waits on together with a StopEvent,
 * so a stop also ends the wait.
 */
#include "platform/waitable_timer.h"

#include <windows.h>

namespace tirn::platform {

std::unique_ptr<WaitableTimer> WaitableTimer::create() {
    // A synchronization timer: a wait that sees it fired resets it.
    HANDLE timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    if (!timer) return nullptr;
    return std::unique_ptr<WaitableTimer>(new WaitableTimer(reinterpret_cast<intptr_t>(timer)));
}

WaitableTimer::~WaitableTimer() {
    CloseHandle(reinterpret_cast<HANDLE>(native_));
}

void WaitableTimer::arm(std::chrono::microseconds after) {
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(after.count()) * 10;  // relative, in 100 ns
    // Zero would be read as an absolute time; -1 is the shortest relative delay. For comparison,
    // 1500 us gives -15000.
    if (due.QuadPart == 0) due.QuadPart = -1;
    SetWaitableTimer(reinterpret_cast<HANDLE>(native_), &due, 0, nullptr, nullptr, FALSE);
}

void WaitableTimer::disarm() {
    CancelWaitableTimer(reinterpret_cast<HANDLE>(native_));
}

bool WaitableTimer::wait(const StopEvent& stop) {
    HANDLE waits[2] = {reinterpret_cast<HANDLE>(native_), reinterpret_cast<HANDLE>(stop.native())};
    // True when the timer fired, false on a stop. If both are signalled, the lower index wins, so
    // the timer does.
    return WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0;
}

}  // namespace tirn::platform
