/*
 * Checks how ElevationTracker reports busy() while actions run and for a quiet period after the
 * last one ends, and the batch lines that reinstall the service. The tracker reads its time from
 * now_, which the tests move by hand, so no test waits for real seconds. Actions are coroutines;
 * where two must overlap, each is held open by its own Gate until the test releases it.
 */
#include <QTest>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <stdexcept>

#include "service/elevation_tracker.h"

using namespace tirn;
using namespace std::chrono_literals;

// Opens on the next turn of the event loop. (QTimer::timeout is a private
// signal, which UBSan flags when a coroutine awaits it.)
class Gate : public QObject {
    Q_OBJECT
  public:
    void openSoon() {
        // Deferred so that the signal fires inside the event loop that QCoro::waitFor runs, not in
        // the middle of the caller's statement.
        QTimer::singleShot(0, this, [this] { emit opened(); });
    }
  signals:
    void opened();
};

class ElevationTrackerTest : public QObject {
    Q_OBJECT
    std::chrono::steady_clock::time_point now_{};
    // The lambda reads now_ at each call, so moving now_ later also moves the tracker's time. now_
    // is not reset between tests; they depend on differences only.
    ElevationTracker tracker() {
        return ElevationTracker([this] { return now_; });
    }
  private slots:
    void quietPeriodAfterAnAction() {
        ElevationTracker t = tracker();
        QVERIFY(!t.busy());
        int value = QCoro::waitFor(t.run<int>([]() -> QCoro::Task<int> { co_return 7; }));
        QCOMPARE(value, 7);
        now_ += 14s;
        // Busy at 14 s and free at 16 s: the two checks bracket the end of the quiet period.
        QVERIFY(t.busy());
        now_ += 2s;
        QVERIFY(!t.busy());
    }

    void overlappingActionsKeepItBusyUntilTheLaterOneEnds() {
        ElevationTracker t = tracker();
        // Two actions in flight at once: each waits for its own gate.
        Gate gateA, gateB;
        auto a = t.run<int>([&]() -> QCoro::Task<int> {
            co_await qCoro(&gateA, &Gate::opened);
            co_return 1;
        });
        auto b = t.run<int>([&]() -> QCoro::Task<int> {
            co_await qCoro(&gateB, &Gate::opened);
            co_return 2;
        });
        // Both coroutines run up to their gate as soon as run() is called, before anything awaits
        // them.
        QCOMPARE(t.inFlight(), 2);
        gateA.openSoon();
        QCOMPARE(QCoro::waitFor(a), 1);
        now_ += 20s;
        QVERIFY(t.busy());  // b still runs
        now_ += 5s;
        gateB.openSoon();
        QCOMPARE(QCoro::waitFor(b), 2);
        // The period counts from b's end at 25 s, not a's at 0 s: still busy at 39 s, free at 41
        // s.
        now_ += 14s;
        QVERIFY(t.busy());
        now_ += 2s;
        QVERIFY(!t.busy());
    }

    void aFailingActionStillEndsAndStartsTheQuietPeriod() {
        ElevationTracker t = tracker();
        // The failure reaches the awaiting caller unchanged.
        auto caller = [&]() -> QCoro::Task<QByteArray> {
            try {
                co_await t.run<int>([]() -> QCoro::Task<int> {
                    throw std::runtime_error("declined");
                    // Not reached, but it makes the lambda a coroutine, so the exception is stored
                    // in the task and rethrown at the co_await.
                    co_return 0;
                });
            } catch (const std::runtime_error& e) {
                co_return QByteArray(e.what());
            }
            co_return QByteArray();
        };
        QCOMPARE(QCoro::waitFor(caller()), QByteArray("declined"));
        QCOMPARE(t.inFlight(), 0);
        QVERIFY(t.busy());
        now_ += 16s;
        QVERIFY(!t.busy());
    }

    // Both paths are quoted because an install path may contain spaces. The ping serves as a short
    // pause between remove and install, and the `if exist` block skips everything when the
    // executable is absent.
    void serviceInstallBlock() {
        QStringList block =
            tirn::serviceInstallBlock("C:\\Program Files\\TirnVPN", "C:\\t\\wg.log");
        QCOMPARE(
            block.join('\n'),
            QString("if exist \"C:\\Program Files\\TirnVPN\\tirnvpn_service.exe\" (\n"
                    "  \"C:\\Program Files\\TirnVPN\\tirnvpn_service.exe\" --remove >nul 2>&1\n"
                    "  ping 127.0.0.1 -n 2 >nul\n"
                    "  \"C:\\Program Files\\TirnVPN\\tirnvpn_service.exe\" --install >> "
                    "\"C:\\t\\wg.log\" 2>&1\n"
                    "  net start TirnVPNService >> \"C:\\t\\wg.log\" 2>&1\n"
                    "  echo service_started>> \"C:\\t\\wg.log\"\n"
                    ")"));
    }
};

QTEST_GUILESS_MAIN(ElevationTrackerTest)
#include "elevation_tracker_test.moc"
