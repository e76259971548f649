/*
 * Runs one-shot delayed callbacks in two ways: on Qt timers against real time, and from a list of
 * entries against a time moved by hand. In both, after() returns an owning handle whose loss
 * cancels the callback, and a deleted context silences it. sleep() is built on after() alone, so
 * it works with either clock. In the manual one, the handle and the clock's list share each entry,
 * and its live flag tells both whether it may still fire.
 */
#include "controller/controller_clock.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <vector>

#include <qcoro/qcorosignal.h>

#include "utils/signal_wait.h"

namespace tirn {

QCoro::Task<bool> ControllerClock::sleep(std::chrono::milliseconds delay, CancelToken cancel) {
    if (cancel.isCancelled()) co_return false;
    // Owned by this frame, so the resumption always finds it.
    auto relay = std::make_unique<SignalWaitRelay>();
    SignalWaitRelay* r = relay.get();
    // The handle has to stay in the frame across the await: dropping it would stop the timer and
    // leave only cancellation to wake the coroutine.
    AlarmHandle alarm = after(delay, r, [r] { r->finish(true); });
    cancel.onCancel(r, [r] { r->finish(false); });
    const bool passed = co_await qCoro(r, &SignalWaitRelay::done);
    co_return passed;
}

namespace {

class TimerAlarm : public Alarm {
  public:
    TimerAlarm(std::chrono::milliseconds delay, QObject* context, std::function<void()> fire)
        : context_(context) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this, fire = std::move(fire)] {
            if (context_) fire();
        });
        timer_.start(std::max(delay, std::chrono::milliseconds(0)));
    }
    void cancel() override { timer_.stop(); }
    bool pending() const override { return timer_.isActive(); }

  private:
    // Becomes null when the context is deleted, which turns a later timeout into a no-op.
    QPointer<QObject> context_;
    QTimer timer_;
};

class SystemClock : public ControllerClock {
  public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    AlarmHandle after(std::chrono::milliseconds delay, QObject* context,
                      std::function<void()> fire) override {
        return std::make_unique<TimerAlarm>(delay, context, std::move(fire));
    }
};

}  // namespace

ControllerClock& ControllerClock::system() {
    static SystemClock clock;
    return clock;
}

struct ManualClock::Entry {
    QDateTime due;
    quint64 serial = 0;
    QPointer<QObject> context;
    std::function<void()> fire;
    // Cleared on cancel and just before firing, so pending() is already false inside the callback.
    bool live = true;
};

class ManualAlarm : public Alarm {
  public:
    explicit ManualAlarm(std::shared_ptr<ManualClock::Entry> entry) : entry_(std::move(entry)) {}
    // Cancelling only marks the entry; advance() sweeps dead ones out of the list.
    ~ManualAlarm() override { cancel(); }
    void cancel() override { entry_->live = false; }
    bool pending() const override { return entry_->live; }

  private:
    std::shared_ptr<ManualClock::Entry> entry_;
};

ManualClock::ManualClock(QDateTime start)
    : now_(start.toUTC()), entries_(std::make_shared<std::vector<std::shared_ptr<Entry>>>()) {}

ManualClock::~ManualClock() = default;

AlarmHandle ManualClock::after(std::chrono::milliseconds delay, QObject* context,
                               std::function<void()> fire) {
    auto entry = std::make_shared<Entry>();
    entry->due = now_.addMSecs(std::max<qint64>(delay.count(), 0));
    entry->serial = ++serial_;
    entry->context = context;
    entry->fire = std::move(fire);
    entries_->push_back(entry);
    return std::make_unique<ManualAlarm>(entry);
}

void ManualClock::advance(std::chrono::milliseconds step) {
    const QDateTime end = now_.addMSecs(step.count());
    // The search starts over after each callback, since one may add or cancel alarms. With alarms
    // due at 5 and 10 ms, advance(20 ms) fires at 5, then at 10, and ends at 20. Equal due times
    // fire in the order they were set.
    for (;;) {
        std::erase_if(*entries_, [](const auto& e) { return !e->live || !e->context; });
        auto next =
            std::min_element(entries_->begin(), entries_->end(), [](const auto& a, const auto& b) {
                return a->due != b->due ? a->due < b->due : a->serial < b->serial;
            });
        if (next == entries_->end() || (*next)->due > end) break;
        // This reference keeps the callback alive even if it drops its own handle.
        std::shared_ptr<Entry> entry = *next;
        entries_->erase(next);
        if (entry->due > now_) now_ = entry->due;
        entry->live = false;
        entry->fire();
    }
    now_ = end;
}

int ManualClock::pendingAlarms() const {
    return int(std::count_if(entries_->begin(), entries_->end(),
                             [](const auto& e) { return e->live && e->context; }));
}

std::chrono::milliseconds ManualClock::untilNext() const {
    qint64 best = -1;
    for (const auto& e : *entries_)
        if (e->live && e->context) {
            const qint64 d = now_.msecsTo(e->due);
            if (best < 0 || d < best) best = d;
        }
    return std::chrono::milliseconds(best);
}

}  // namespace tirn
