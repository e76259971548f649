// Cooperative cancellation for coroutines. A CancelSource hands out tokens;
// cancelling the source marks every token and wakes every wait that takes
// one. Nothing is torn down from outside: a coroutine checks its token after
// each await and returns on its own, so a frame is never destroyed while
// something may still resume it.
#pragma once

#include <QObject>
#include <chrono>
#include <initializer_list>
#include <memory>

#include <qcoro/qcorotask.h>

namespace tirn {

namespace detail {

class CancelState : public QObject {
    Q_OBJECT
  public:
    bool isCancelled() const { return cancelled_; }
    void cancel() {
        if (cancelled_) return;
        cancelled_ = true;
        emit cancelled();
    }
  signals:
    void cancelled();

  private:
    bool cancelled_ = false;
};

}  // namespace detail

class CancelToken {
  public:
    // A token that is never cancelled.
    CancelToken() = default;
    bool isCancelled() const { return state_ && state_->isCancelled(); }

    // Calls `onCancel` once when the token is cancelled, unless `context`
    // has gone by then. For waits built on signals.
    template <typename Functor>
    void onCancel(QObject* context, Functor onCancel) const {
        if (state_)
            QObject::connect(state_.get(), &detail::CancelState::cancelled, context,
                             std::move(onCancel), Qt::SingleShotConnection);
    }

  private:
    friend class CancelSource;
    explicit CancelToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::CancelState> state_;
};

class CancelSource {
  public:
    CancelSource();
    // Cancelled as well as soon as any of `parents` is.
    explicit CancelSource(std::initializer_list<CancelToken> parents);

    void cancel() { state_->cancel(); }
    bool isCancelled() const { return state_->isCancelled(); }
    CancelToken token() const { return CancelToken(state_); }

  private:
    std::shared_ptr<detail::CancelState> state_;
};

// Waits `duration`. True when it passed; false when `token` was cancelled
// first (at once when it already is).
QCoro::Task<bool> sleepUnlessCancelled(std::chrono::milliseconds duration, CancelToken token);

}  // namespace tirn
