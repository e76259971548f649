// Waiting on a condition, never on a fixed sleep: polls until the condition
// holds or the limit passes. The limit is generous (a loaded machine may be
// slow); a passing run waits only as long as the condition takes.
#pragma once

#include <chrono>
#include <thread>

namespace tirn::test {

// True as soon as `condition()` is; false if it still is not after `limit`.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace tirn::test
