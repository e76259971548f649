// Counts failed attempts per key (an account, an address) and refuses more
// once too many failed within the window, as a backend does against guessing.
#pragma once

#include <QHash>
#include <QString>

namespace tirn::devbackend {

class AttemptLimiter {
  public:
    AttemptLimiter(int maxFailures, int windowSeconds)
        : maxFailures_(maxFailures), windowMs_(qint64(windowSeconds) * 1000) {}

    bool blocked(const QString& key) const;
    void recordFailure(const QString& key);
    void reset(const QString& key) { entries_.remove(key); }

  private:
    struct Entry {
        qint64 windowStartMs = 0;
        int failures = 0;
    };
    int maxFailures_;
    qint64 windowMs_;
    QHash<QString, Entry> entries_;
};

}  // namespace tirn::devbackend
