// The selection panel's reachability measurement: for each server, the time
// the system resolver takes to answer for the host of its OpenVPN profile
// (3 s at most; -1 when it fails or runs out of time). All lookups run at
// once; a server measured once is not measured again while the panel lives.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QObject>
#include <QVariantMap>
#include <chrono>
#include <optional>

#include "model/server_model.h"

namespace tirn {

class ServerListModel;

class ServerReachability : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Server id (as text) -> milliseconds, or -1.
    Q_PROPERTY(QVariantMap results READ results NOTIFY resultsChanged)
    Q_PROPERTY(int pending READ pending NOTIFY resultsChanged)
  public:
    explicit ServerReachability(QObject* parent = nullptr);
    ~ServerReachability() override;

    // The host of the first "remote" line of the UDP profile (the TCP one
    // when there is no UDP profile); none without such a line.
    static std::optional<QString> extractHost(const Server& server);

    void measure(const QList<Server>& servers);
    Q_INVOKABLE void measureAll(tirn::ServerListModel* model);
    // The best (smallest positive) time among `ids`, or -1.
    Q_INVOKABLE int bestOf(const QVariantList& ids) const;

    QVariantMap results() const;
    int pending() const { return int(lookups_.size()); }
    void setTimeout(std::chrono::milliseconds limit) { timeout_ = limit; }

  signals:
    void resultsChanged();

  private:
    void finish(int lookupId, const QString& serverId, qint64 ms);

    QHash<QString, qint64> results_;
    QHash<int, QString> lookups_;  // lookup id -> server id
    std::chrono::milliseconds timeout_{3000};
};

}  // namespace tirn
