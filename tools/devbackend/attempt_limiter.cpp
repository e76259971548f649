/*
 * Keeps a fixed time window per key, opened by the first failure and not extended by later ones; a
 * key is blocked once its failures reach the limit, until that window ends.
 */
#include "attempt_limiter.h"

#include <QDateTime>

namespace tirn::devbackend {

bool AttemptLimiter::blocked(const QString& key) const {
    const auto it = entries_.constFind(key);
    if (it == entries_.constEnd()) return false;
    const bool windowOpen = QDateTime::currentMSecsSinceEpoch() - it->windowStartMs < windowMs_;
    return windowOpen && it->failures >= maxFailures_;
}

void AttemptLimiter::recordFailure(const QString& key) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Entry& entry = entries_[key];
    // A new key starts at time 0, so its window counts as expired and opens now.
    if (now - entry.windowStartMs >= windowMs_) entry = Entry{now, 0};
    ++entry.failures;
}

}  // namespace tirn::devbackend
