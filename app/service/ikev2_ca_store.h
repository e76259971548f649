// The certification authority that checks IKEv2 servers: fetched from the
// backend's application settings, cached in the preference store and
// refreshed at most once a day. Every failure is silent.
#pragma once

#include <QDateTime>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

namespace tirn {

class PreferenceStore;

class Ikev2CaStore {
  public:
    static constexpr std::chrono::milliseconds kFetchLimit{10000};
    static constexpr qint64 kMaxAgeMs = 86400000;  // a day

    // `apiBase` ends with "/"; `now` gives milliseconds since the epoch.
    Ikev2CaStore(
        PreferenceStore& store, QString apiBase,
        std::function<qint64()> now = [] { return QDateTime::currentMSecsSinceEpoch(); });

    QString cached() const;
    // The cached text at once (checking its age in the background), else a
    // fetch.
    QCoro::Task<QString> get();
    // One fetch of "api/app-settings"; none on any failure.
    QCoro::Task<std::optional<QString>> refresh();

  private:
    QCoro::Task<> refreshIfStale();

    PreferenceStore& store_;
    QString apiBase_;
    std::function<qint64()> now_;
};

}  // namespace tirn
