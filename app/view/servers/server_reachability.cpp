/*
 * Times a host name lookup for each server and keeps the result by server id. measure starts a
 * lookup together with a time limit, and whichever ends first calls finish, which takes the lookup
 * out of lookups_; the later one finds no entry and changes nothing. results_ also serves as the
 * record of what needs no second measurement.
 */
#include "view/servers/server_reachability.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include "view/servers/server_list_model.h"

namespace tirn {

namespace {

// A numeric 12 and the text "12" give the same key, so ids match whichever way the JSON holds
// them.
QString idText(const QJsonValue& id) {
    return id.isDouble() ? QString::number(id.toInteger()) : id.toVariant().toString();
}

}  // namespace

ServerReachability::ServerReachability(QObject* parent) : QObject(parent) {}

ServerReachability::~ServerReachability() {
    for (auto it = lookups_.begin(); it != lookups_.end(); ++it)
        QHostInfo::abortHostLookup(it.key());
}

std::optional<QString> ServerReachability::extractHost(const Server& server) {
    const json::Text& profile =
        server.udp_configuration ? server.udp_configuration : server.tcp_configuration;
    if (!profile) return std::nullopt;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const QString& raw : profile->split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // The space after the word matters: it keeps out options such as "remote-cert-tls". From
        // "remote host 1194" the second part, "host", is taken.
        if (!line.startsWith(QLatin1String("remote "))) continue;
        const QStringList parts = line.split(space, Qt::SkipEmptyParts);
        return parts.size() >= 2 ? std::optional(parts[1]) : std::nullopt;
    }
    return std::nullopt;
}

void ServerReachability::measure(const QList<Server>& servers) {
    for (const Server& server : servers) {
        const std::optional<QString> host = extractHost(server);
        const QString id = idText(server.id);
        // A stored -1 counts as measured too, so a failed server is not tried again.
        if (!host || results_.contains(id) || lookups_.values().contains(id)) continue;
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        QPointer<ServerReachability> self(this);
        const int lookup =
            QHostInfo::lookupHost(*host, this, [self, id, clock](const QHostInfo& info) {
                if (!self) return;
                const int lookupId = info.lookupId();
                if (info.error() != QHostInfo::NoError)
                    self->finish(lookupId, id, -1);
                else if (!info.addresses().isEmpty())
                    self->finish(lookupId, id, clock->elapsed());
                else
                    self->finish(lookupId, QString(), 0);  // measured again next time
            });
        // The entry must exist before finish runs, because finish ignores a lookup it does not
        // find here.
        lookups_.insert(lookup, id);
        QTimer::singleShot(timeout_, this, [this, lookup, id] {
            if (!lookups_.contains(lookup)) return;
            // The lookup is aborted before the failure is stored, so no late answer arrives for
            // it.
            QHostInfo::abortHostLookup(lookup);
            finish(lookup, id, -1);
        });
    }
    emit resultsChanged();
}

void ServerReachability::measureAll(ServerListModel* model) {
    if (model) measure(model->servers());
}

void ServerReachability::finish(int lookupId, const QString& serverId, qint64 ms) {
    if (!lookups_.remove(lookupId)) return;
    // An empty id means the lookup ended without a usable answer: it is no longer pending, but
    // nothing is stored.
    if (!serverId.isEmpty()) results_.insert(serverId, ms);
    emit resultsChanged();
}

int ServerReachability::bestOf(const QVariantList& ids) const {
    qint64 best = -1;
    for (const QVariant& id : ids) {
        const qint64 ms = results_.value(id.toString(), -1);
        // Failures and times of 0 are both passed over: from -1, 0, 40 and 25 the result is 25.
        if (ms > 0 && (best < 0 || ms < best)) best = ms;
    }
    return int(best);
}

QVariantMap ServerReachability::results() const {
    QVariantMap map;
    for (auto it = results_.begin(); it != results_.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

}  // namespace tirn
