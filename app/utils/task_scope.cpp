/*
 * Runs coroutines in the background and holds their tasks in a shared list. spawn starts a body
 * and wraps it in own, which logs an exception and takes the task off the list at the end; join
 * waits on that same list. own holds the state weakly, because a coroutine can outlast the scope.
 */
#include "utils/task_scope.h"

#include <exception>

namespace tirn {

struct TaskScope::State {
    CancelSource source;
    std::list<std::shared_ptr<QCoro::Task<>>> tasks;
};

TaskScope::TaskScope(const AreaLog& log) : state_(std::make_shared<State>()), log_(log) {}

TaskScope::~TaskScope() {
    state_->source.cancel();
}

void TaskScope::spawn(const Body& body, const CancelToken& also) {
    // This source goes when spawn returns; the token keeps its state alive, and both parents
    // cancel that state directly.
    const CancelSource source({state_->source.token(), also});
    auto holder = std::make_shared<QCoro::Task<>>();
    state_->tasks.push_back(holder);
    // A body that ends before its first await has already left the list
    // when `own` returns; `holder` then goes with this frame.
    *holder = own(state_, holder.get(), body(source.token()), log_);
}

QCoro::Task<> TaskScope::own(std::weak_ptr<State> state, const QCoro::Task<>* self,
                             QCoro::Task<> task, AreaLog log) {
    try {
        co_await task;
    } catch (const std::exception& e) {
        log(QStringLiteral("Background task failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        log(QStringLiteral("Background task failed"));
    }
    if (std::shared_ptr<State> s = state.lock())
        s->tasks.remove_if([self](const auto& held) { return held.get() == self; });
}

void TaskScope::cancel() {
    state_->source.cancel();
    // A cancelled source stays cancelled, so later spawns need a new one. The cancelled tasks stay
    // listed until they end.
    state_->source = CancelSource();
}

int TaskScope::size() const {
    return int(state_->tasks.size());
}

QCoro::Task<> TaskScope::join() {
    std::shared_ptr<State> state = state_;
    for (;;) {
        // The list is searched afresh after each wait, since tasks come and go meanwhile. This
        // copy keeps the awaited task alive when own removes it.
        std::shared_ptr<QCoro::Task<>> pending;
        for (const auto& held : state->tasks)
            if (!held->isReady()) {  // an empty task is one still being spawned
                pending = held;
                break;
            }
        if (!pending) co_return;
        co_await *pending;
    }
}

}  // namespace tirn
