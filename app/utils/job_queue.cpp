#include "utils/job_queue.h"

#include <exception>

#include <qcoro/qcorotimer.h>

namespace tirn {

namespace {

using namespace std::chrono_literals;

QCoro::Task<> awaitShared(std::shared_ptr<QCoro::Task<>> task) {
    co_await *task;
}

}  // namespace

struct JobQueue::State {
    CancelSource alive;
    // The task of the job queued last; the next job awaits it.
    std::shared_ptr<QCoro::Task<>> tail;
};

JobQueue::JobQueue(const AreaLog& log) : state_(std::make_shared<State>()), log_(log) {}

JobQueue::~JobQueue() {
    state_->alive.cancel();
}

QCoro::Task<> JobQueue::enqueue(Job job) {
    auto mine = std::make_shared<QCoro::Task<>>();
    std::shared_ptr<QCoro::Task<>> previous = std::exchange(state_->tail, mine);
    // runAfter suspends before anything else runs, so `mine` holds its task
    // before any later job can await it.
    *mine = runAfter(std::move(previous), std::move(job), state_->alive.token(), log_);
    return awaitShared(std::move(mine));
}

QCoro::Task<> JobQueue::runAfter(std::shared_ptr<QCoro::Task<>> previous, Job job,
                                 CancelToken alive, AreaLog log) {
    co_await QCoro::sleepFor(0ms);  // a later turn of the event loop
    if (previous) {
        co_await *previous;  // never throws: its own runAfter caught everything
        previous.reset();    // its frame goes now, not with the whole chain
    }
    if (alive.isCancelled()) co_return;
    try {
        co_await job(alive);
    } catch (const std::exception& e) {
        log(QStringLiteral("Queued operation failed: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        log(QStringLiteral("Queued operation failed"));
    }
}

QCoro::Task<> JobQueue::drained() {
    std::shared_ptr<State> state = state_;
    while (state->tail && !state->tail->isReady()) {
        std::shared_ptr<QCoro::Task<>> tail = state->tail;
        co_await *tail;
    }
}

bool JobQueue::isIdle() const {
    return !state_->tail || state_->tail->isReady();
}

}  // namespace tirn
