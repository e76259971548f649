// Awaiting a Qt signal with a time limit. (QCoro's own timed signal wait
// never resumes with the QCoro release Debian ships, so the limit is kept
// here with a plain QTimer.)
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <memory>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace tirn {

class SignalWaitRelay : public QObject {
    Q_OBJECT
  public:
    void finish(bool fired) {
        if (done_) return;
        done_ = true;
        emit done(fired);
    }
  signals:
    void done(bool fired);

  private:
    bool done_ = false;
};

// True when `signal` of `sender` fires within `limit`; false at the limit or
// when the sender is destroyed first.
template <typename Sender, typename Signal>
QCoro::Task<bool> signalWithin(Sender* sender, Signal signal, std::chrono::milliseconds limit) {
    // Owned by this frame: it goes only after the wait has resumed, so the
    // resumption (which QCoro delivers through the event loop) always finds it.
    auto relay = std::make_unique<SignalWaitRelay>();
    SignalWaitRelay* r = relay.get();
    QObject::connect(sender, signal, r, [r] { r->finish(true); });
    QObject::connect(sender, &QObject::destroyed, r, [r] { r->finish(false); });
    QTimer::singleShot(limit, r, [r] { r->finish(false); });
    bool fired = co_await qCoro(r, &SignalWaitRelay::done);
    co_return fired;
}

}  // namespace tirn
