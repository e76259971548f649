// The time the connection controller runs on: the wall clock (connection
// start, next rotation) and its one-shot timers (the 20 s protocol step,
// rotation checks, the in-flight release, switch holds). The application
// uses the system one; tests use ManualClock and move time by hand, so a
// 20 s step or a 10-minute rotation is checked without waiting for it.
#pragma once

#include <QDateTime>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "utils/cancellation.h"

namespace tirn {

// A pending one-shot timer; cancelled when the handle goes or on cancel().
class Alarm {
  public:
    virtual ~Alarm() = default;
    virtual void cancel() = 0;
    virtual bool pending() const = 0;
};
using AlarmHandle = std::unique_ptr<Alarm>;

class ControllerClock {
  public:
    virtual ~ControllerClock() = default;
    virtual QDateTime now() const = 0;
    // Runs `fire` once after `delay` on the event loop, unless the handle was
    // cancelled or destroyed first. `context` going cancels it as well.
    virtual AlarmHandle after(std::chrono::milliseconds delay, QObject* context,
                              std::function<void()> fire) = 0;
    // Waits `delay`: true when it passed, false when `cancel` came first.
    QCoro::Task<bool> sleep(std::chrono::milliseconds delay, CancelToken cancel = {});

    qint64 nowMs() const { return now().toMSecsSinceEpoch(); }
    static ControllerClock& system();
};

// Time that moves only when a test says so. Alarms fire in time order, inside
// advance(), with the clock set to their due time; a coroutine woken by one
// resumes on a later turn of the event loop.
class ManualClock : public ControllerClock {
  public:
    struct Entry;
    explicit ManualClock(QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000));
    ~ManualClock() override;

    QDateTime now() const override { return now_; }
    AlarmHandle after(std::chrono::milliseconds delay, QObject* context,
                      std::function<void()> fire) override;
    // Moves time forward, firing every alarm that falls due on the way (also
    // alarms set by the ones that fire, when they fall inside the step).
    void advance(std::chrono::milliseconds step);
    // Alarms still pending, and the delay to the next one (-1 ms: none).
    int pendingAlarms() const;
    std::chrono::milliseconds untilNext() const;

  private:
    QDateTime now_;
    std::shared_ptr<std::vector<std::shared_ptr<Entry>>> entries_;
    quint64 serial_ = 0;
};

}  // namespace tirn
