// One job at a time, in the order they were queued: the operations of an
// engine (start, stop, switch, clean-up) run here. Each job is a coroutine
// that begins only once the previous job's task has ended: it awaits that
// task itself, so there is no flag that can be left set and no signal that
// can be missed.
//
// A job never begins inside the caller's stack; it begins on a later turn of
// the event loop. So a job that publishes something whose listener queues
// another job cannot be re-entered, and the order of jobs is the order of
// the calls.
#pragma once

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "utils/app_log.h"
#include "utils/cancellation.h"

namespace tirn {

class JobQueue {
  public:
    // `alive` is cancelled when the queue goes: a running job returns at its
    // next check, a queued job never begins.
    using Job = std::function<QCoro::Task<>(CancelToken alive)>;

    // A job that fails with an exception is logged to `log`; the next still runs.
    explicit JobQueue(const AreaLog& log);
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // Queues `job` behind every job queued before it. The returned task ends
    // when the job has ended (or was skipped because the queue went); it
    // need not be awaited.
    QCoro::Task<> enqueue(Job job);

    // Ends once no job is queued or running, including jobs queued while
    // waiting.
    QCoro::Task<> drained();
    bool isIdle() const;

  private:
    struct State;
    static QCoro::Task<> runAfter(std::shared_ptr<QCoro::Task<>> previous, Job job,
                                  CancelToken alive, AreaLog log);
    std::shared_ptr<State> state_;
    AreaLog log_;
};

}  // namespace tirn
