// Elevated work in progress: while a consent prompt may be on screen (and
// for a quiet period after), other parts hold back their own changes.
#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tirn {

class ElevationTracker {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kQuietPeriod{15};

    explicit ElevationTracker(Clock clock = std::chrono::steady_clock::now)
        : clock_(std::move(clock)) {}

    // Counts the action as in flight while it runs; its result or failure
    // passes through unchanged.
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> action) {
        ++inFlight_;
        Finisher finisher{this};
        co_return co_await action();
    }

    bool busy() const;
    int inFlight() const { return inFlight_; }

    static ElevationTracker& instance();

  private:
    struct Finisher {
        ElevationTracker* tracker;
        ~Finisher() {
            --tracker->inFlight_;
            tracker->lastFinished_ = tracker->clock_();
        }
    };

    Clock clock_;
    int inFlight_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastFinished_;
};

// The part of an elevated batch script that (re)installs the service: the
// service program beside the desktop program is removed, installed and
// started, with its output appended to `logPath`.
QStringList serviceInstallBlock(const QString& hostFolder, const QString& logPath);

}  // namespace tirn
