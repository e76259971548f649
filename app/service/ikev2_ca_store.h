// The certification authority that checks IKEv2 servers: fetched from the
// backend's application settings, cached in the preference store and
// refreshed at most once a day. Every failure is silent.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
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
    // Ends a fetch in flight; its coroutine then returns without touching
    // the store.
    ~Ikev2CaStore();
    Ikev2CaStore(const Ikev2CaStore&) = delete;
    Ikev2CaStore& operator=(const Ikev2CaStore&) = delete;

    QString cached() const;
    // The cached text at once (checking its age in the background), else a
    // fetch.
    QCoro::Task<QString> get();
    // One fetch of "api/app-settings"; none on any failure, and none when
    // the store goes while the fetch is in flight.
    QCoro::Task<std::optional<QString>> refresh();
    // Background age checks started by get() that have not finished yet.
    int backgroundRefreshes() const { return background_; }

  private:
    QCoro::Task<> refreshIfStale();

    PreferenceStore& store_;
    QString apiBase_;
    std::function<qint64()> now_;
    int background_ = 0;
    // Every coroutine of the store holds a weak reference to this and checks
    // it after each wait; it goes first when the store goes.
    std::unique_ptr<QObject> lifetime_ = std::make_unique<QObject>();
};

}  // namespace tirn
