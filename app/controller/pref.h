// The preference store: one JSON file in the user's documents folder, read
// once at start-up, written atomically in the background after each change.
// Reads see every earlier write at once. Sealed keys are encrypted at rest.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QString>
#include <QThreadPool>
#include <memory>

#include "controller/pref_keys.h"

namespace tirn {

class PreferenceStore {
  public:
    // `folder` holds the store file; created (user-only) when missing.
    explicit PreferenceStore(const QString& folder);
    ~PreferenceStore();
    PreferenceStore(const PreferenceStore&) = delete;
    PreferenceStore& operator=(const PreferenceStore&) = delete;

    // Undefined when absent.
    QJsonValue read(const QString& key) const;
    bool contains(const QString& key) const;
    void write(const QString& key, const QJsonValue& value);
    void remove(const QString& key);
    void erase();

    // Typed readers with the defaults of the key table.
    bool get(const pref::Key<bool>& key) const;
    qint64 get(const pref::Key<qint64>& key) const;
    std::optional<bool> get(const pref::Key<std::optional<bool>>& key) const;
    pref::OptText get(const pref::Key<pref::OptText>& key) const;
    pref::OptInt get(const pref::Key<pref::OptInt>& key) const;
    QJsonArray get(const pref::ListKey& key) const;

    template <typename T>
    void set(const pref::Key<T>& key, const QJsonValue& value) {
        write(QString::fromLatin1(key.name), value);
    }
    void set(const pref::ListKey& key, const QJsonArray& value) {
        write(QString::fromLatin1(key.name), value);
    }

    // The sign-out set: token "" and the account's PIN and user keys removed.
    void signOut();

    // Blocks until every write so far has reached the file (tests, exit).
    void waitForWrites();
    QString filePath() const { return path_; }

  private:
    void load();
    void scheduleSave();

    QString path_;
    QJsonObject values_;  // plain values, on the caller's thread only
    QThreadPool writer_;  // one thread: writes land in order
    std::shared_ptr<std::atomic<quint64>> generation_;
};

// The second, separate store opened at start-up. No key of this system
// lives in it; it only has to open, recovering from a crashed run's lock.
class Pref {
  public:
    // Throws std::runtime_error when the box cannot be opened even after the
    // stale lock was removed.
    static void initializeBoxStore(const QString& documentsFolder);
};

}  // namespace tirn
