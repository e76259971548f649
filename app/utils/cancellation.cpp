#include "utils/cancellation.h"

#include <QTimer>

#include "utils/signal_wait.h"

namespace tirn {

CancelSource::CancelSource() : state_(std::make_shared<detail::CancelState>()) {}

CancelSource::CancelSource(std::initializer_list<CancelToken> parents) : CancelSource() {
    for (const CancelToken& parent : parents) {
        if (!parent.state_) continue;
        if (parent.isCancelled()) state_->cancel();
        // The connection goes with either end: a parent never keeps a child alive.
        QObject::connect(parent.state_.get(), &detail::CancelState::cancelled, state_.get(),
                         &detail::CancelState::cancel);
    }
}

QCoro::Task<bool> sleepUnlessCancelled(std::chrono::milliseconds duration, CancelToken token) {
    if (token.isCancelled()) co_return false;
    // Owned by this frame, as in signalWithin: it goes only after the wait
    // has resumed. The token in this frame keeps its state alive.
    auto owned = std::make_unique<SignalWaitRelay>();
    SignalWaitRelay* relay = owned.get();
    token.onCancel(relay, [relay] { relay->finish(false); });
    QTimer::singleShot(duration, relay, [relay] { relay->finish(true); });
    const bool elapsed = co_await qCoro(relay, &SignalWaitRelay::done);
    co_return elapsed && !token.isCancelled();
}

}  // namespace tirn
