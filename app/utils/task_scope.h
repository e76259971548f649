// Owns coroutines that run in the background of an object (an engine's
// post-connect hardening, say). Each gets a token that is cancelled by
// cancel(), by the scope going, or by a token of the caller's; a coroutine
// checks it after every await and, once it is cancelled, returns without
// touching its owner again. join() awaits every coroutine still running.
#pragma once

#include <functional>
#include <list>
#include <memory>

#include <qcoro/qcorotask.h>

#include "utils/app_log.h"
#include "utils/cancellation.h"

namespace tirn {

class TaskScope {
  public:
    // Starts the coroutine and returns its task. Give a function that calls a
    // coroutine with its arguments by value, not a coroutine lambda with
    // captures (its captures would go with the std::function).
    using Body = std::function<QCoro::Task<>(CancelToken cancel)>;

    // A coroutine that fails with an exception is logged to `log`.
    explicit TaskScope(const AreaLog& log);
    ~TaskScope();  // cancels every coroutine
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    // Runs `body` now (up to its first await) with a token that `also`
    // cancels as well.
    void spawn(const Body& body, const CancelToken& also = {});
    // Cancels every coroutine running now; later ones get a fresh token.
    void cancel();
    // Coroutines still running.
    int size() const;
    // Ends once none is running, including ones spawned while waiting.
    QCoro::Task<> join();

  private:
    struct State;
    static QCoro::Task<> own(std::weak_ptr<State> state, const QCoro::Task<>* self,
                             QCoro::Task<> task, AreaLog log);
    std::shared_ptr<State> state_;
    AreaLog log_;
};

}  // namespace tirn
