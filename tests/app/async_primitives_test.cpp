// The engines' async tools: the job queue (one job at a time, in call
// order, each awaiting the previous job's task), cancellation tokens with
// their waits, and the task scope that owns background coroutines.
#include <QTest>
#include <chrono>
#include <stdexcept>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "log_capture.h"
#include "utils/cancellation.h"
#include "utils/job_queue.h"
#include "utils/task_scope.h"

using namespace tirn;
using namespace std::chrono_literals;

namespace {

constexpr int kBound = 10000;  // ms: every wait below ends long before this

// A job that records its start and end around a wait.
QCoro::Task<> recordingJob(QStringList* trace, QString name, std::chrono::milliseconds wait,
                           CancelToken alive) {
    *trace << name + " begins";
    const bool waited = co_await sleepUnlessCancelled(wait, alive);
    *trace << name + (waited ? " ends" : " cancelled");
}

QCoro::Task<> failingJob(QStringList* trace) {
    *trace << "failing begins";
    co_await QCoro::sleepFor(1ms);
    throw std::runtime_error("boom");
}

QCoro::Task<> sleeper(int* ended, int* cancelled, std::chrono::milliseconds wait,
                      CancelToken cancel) {
    const bool waited = co_await sleepUnlessCancelled(wait, cancel);
    ++*(waited ? ended : cancelled);
}

}  // namespace

class AsyncPrimitivesTest : public QObject {
    Q_OBJECT
  private slots:
    // Jobs run one at a time in the order queued, whatever their lengths;
    // a job never begins inside the caller's stack, and a job that fails
    // does not hold up the next.
    void queueRunsJobsInCallOrder() {
        test::LogCapture logs;
        QStringList trace;
        JobQueue queue(log::tirn);
        QCoro::Task<> first = queue.enqueue(
            [&trace](CancelToken alive) { return recordingJob(&trace, "long", 150ms, alive); });
        queue.enqueue([&trace](CancelToken) { return failingJob(&trace); });
        QCoro::Task<> last = queue.enqueue(
            [&trace](CancelToken alive) { return recordingJob(&trace, "short", 1ms, alive); });
        QVERIFY(trace.isEmpty());  // nothing ran inside enqueue
        QVERIFY(!queue.isIdle());
        QTRY_VERIFY_WITH_TIMEOUT(last.isReady(), kBound);
        QVERIFY(first.isReady());
        QCOMPARE(trace, (QStringList{"long begins", "long ends", "failing begins", "short begins",
                                     "short ends"}));
        QVERIFY(logs.contains("[TirnVPN] Queued operation failed: boom"));
        QVERIFY(queue.isIdle());
    }

    // A job queued from inside a running job (a listener reacting to what
    // the job published) runs after it, not inside it.
    void jobQueuedByAJobRunsAfterIt() {
        QStringList trace;
        JobQueue queue(log::tirn);
        queue.enqueue([&](CancelToken alive) {
            trace << "outer queues inner";
            queue.enqueue(
                [&trace](CancelToken a) { return recordingJob(&trace, "inner", 1ms, a); });
            return recordingJob(&trace, "outer", 50ms, alive);
        });
        QCoro::Task<> drained = queue.drained();
        QTRY_VERIFY_WITH_TIMEOUT(drained.isReady(), kBound);
        QCOMPARE(trace, (QStringList{"outer queues inner", "outer begins", "outer ends",
                                     "inner begins", "inner ends"}));
    }

    // drained() also waits for jobs queued while it waits.
    void drainedWaitsForLaterJobs() {
        QStringList trace;
        JobQueue queue(log::tirn);
        queue.enqueue([&trace](CancelToken a) { return recordingJob(&trace, "a", 50ms, a); });
        QCoro::Task<> drained = queue.drained();
        QTRY_VERIFY_WITH_TIMEOUT(trace.contains("a begins"), kBound);
        queue.enqueue([&trace](CancelToken a) { return recordingJob(&trace, "b", 50ms, a); });
        QTRY_VERIFY_WITH_TIMEOUT(drained.isReady(), kBound);
        QCOMPARE(trace.last(), QString("b ends"));
    }

    // The queue going cancels the running job's token at once; queued jobs
    // never begin.
    void queueGoingCancelsItsJobs() {
        QStringList trace;
        QCoro::Task<> queued;
        {
            JobQueue queue(log::tirn);
            queue.enqueue(
                [&trace](CancelToken a) { return recordingJob(&trace, "running", 60s, a); });
            queued = queue.enqueue(
                [&trace](CancelToken a) { return recordingJob(&trace, "queued", 1ms, a); });
            QTRY_VERIFY_WITH_TIMEOUT(trace.contains("running begins"), kBound);
        }
        QTRY_VERIFY_WITH_TIMEOUT(queued.isReady(), kBound);
        QCOMPARE(trace, (QStringList{"running begins", "running cancelled"}));
    }

    // A wait ends on the cancel, long before its time; a child source is
    // cancelled by any of its parents; a default token never is.
    void cancellation_data() {
        QTest::addColumn<int>("cancelWhich");  // 0: none, 1: the source, 2: the parent
        QTest::addColumn<bool>("cancelledBeforeWait");
        QTest::newRow("not cancelled") << 0 << false;
        QTest::newRow("cancelled during the wait") << 1 << false;
        QTest::newRow("cancelled before the wait") << 1 << true;
        QTest::newRow("parent cancelled during the wait") << 2 << false;
        QTest::newRow("parent cancelled before") << 2 << true;
    }
    void cancellation() {
        QFETCH(int, cancelWhich);
        QFETCH(bool, cancelledBeforeWait);
        CancelSource parent;
        CancelSource other;
        CancelSource source({other.token(), parent.token()});
        auto cancel = [&] { (cancelWhich == 1 ? source : parent).cancel(); };
        if (cancelWhich && cancelledBeforeWait) cancel();
        int ended = 0, cancelled = 0;
        const auto wait = cancelWhich ? 60s : 20ms;
        QCoro::Task<> task = sleeper(&ended, &cancelled, wait, source.token());
        if (cancelWhich && !cancelledBeforeWait) cancel();
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), kBound);
        QCOMPARE(ended, cancelWhich ? 0 : 1);
        QCOMPARE(cancelled, cancelWhich ? 1 : 0);
        QCOMPARE(source.token().isCancelled(), cancelWhich != 0);
        QVERIFY(!other.isCancelled());  // a child never cancels its parents
        QVERIFY(!CancelToken().isCancelled());
    }

    void plainTokenSleepsTheFullTime() {
        int ended = 0, cancelled = 0;
        QCoro::Task<> task = sleeper(&ended, &cancelled, 10ms, CancelToken());
        QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), kBound);
        QCOMPARE(ended, 1);
    }

    // The scope counts what runs, cancels it by its own cancel, by the
    // caller's token or by going, and join() waits for all of it.
    void scopeCancelsAndJoins() {
        test::LogCapture logs;
        int ended = 0, cancelled = 0;
        CancelSource connection;
        {
            TaskScope scope(log::tirn);
            auto spawnSleeper = [&](std::chrono::milliseconds wait, CancelToken also = {}) {
                scope.spawn([&ended, &cancelled,
                             wait](CancelToken t) { return sleeper(&ended, &cancelled, wait, t); },
                            also);
            };
            spawnSleeper(60s, connection.token());
            spawnSleeper(60s);
            spawnSleeper(10ms);
            scope.spawn([](CancelToken) -> QCoro::Task<> {
                throw std::runtime_error("failed at once");
                co_return;
            });
            QCOMPARE(scope.size(), 3);  // the failing one left already
            QVERIFY(logs.contains("[TirnVPN] Background task failed: failed at once"));

            connection.cancel();  // only the first
            QTRY_COMPARE_WITH_TIMEOUT(scope.size(), 1, kBound);
            QCOMPARE(ended, 1);
            QCOMPARE(cancelled, 1);

            QCoro::Task<> joined = scope.join();
            spawnSleeper(10ms);  // spawned while join waits: awaited too
            scope.cancel();      // the 60 s sleeper, not the one spawned after
            QTRY_VERIFY_WITH_TIMEOUT(joined.isReady(), kBound);
            QCOMPARE(scope.size(), 0);
            QCOMPARE(ended, 1);
            QCOMPARE(cancelled, 3);  // cancel() reached the new one too: spawned before it

            spawnSleeper(60s);  // a fresh token after cancel(); cancelled by the scope going
            QCOMPARE(scope.size(), 1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(cancelled, 4, kBound);
    }
};

QTEST_GUILESS_MAIN(AsyncPrimitivesTest)
#include "async_primitives_test.moc"
