// Connection statistics: the app reports each tunnel it brings up and takes
// down.
#include <QJsonObject>

#include "field_check.h"
#include "handlers.h"

namespace tirn::devbackend {

// Checks the report, stores it as an open connection and returns its id, which the app can send to
// connectionDisconnect later. Account and peer address come from the call itself, not from the
// body.
Reply connectionConnect(BackendState& s, const Call& c) {
    FieldCheck f(c.json);
    ConnectionRecord record;
    record.accountId = c.account->id;
    record.serverId = f.optionalInteger(QStringLiteral("server_id"));
    record.platform = f.required(QStringLiteral("platform"));
    record.deviceId = f.optional(QStringLiteral("device_id"));
    record.deviceName = f.optional(QStringLiteral("device_name"));
    record.countryName = f.optional(QStringLiteral("country_name"));
    record.peerAddress = c.peer.toString();
    // The server id may be left out, but one that is given must be in the catalog. The failure is
    // added before ok() is asked, so the reply lists it along with the other field errors.
    if (record.serverId && !s.catalog.hasServer(*record.serverId))
        f.fail(QStringLiteral("server_id"), QStringLiteral("The selected server id is invalid."));
    if (!f.ok()) return f.reply();
    const qint64 id = s.storage.openConnection(record);
    if (id == 0) return error(500, QStringLiteral("The connection could not be recorded."));
    return success(QStringLiteral("Connection logged."), QJsonObject{{"connection_id", id}});
}

// Without a connection id, the newest open connection of that device ends.
Reply connectionDisconnect(BackendState& s, const Call& c) {
    FieldCheck f(c.json);
    std::optional<qint64> id = f.optionalInteger(QStringLiteral("connection_id"));
    const QString deviceId = f.optional(QStringLiteral("device_id"));
    if (!f.ok()) return f.reply();
    // A missing device id is passed on as "".
    if (!id) id = s.storage.latestOpenConnection(c.account->id, deviceId);
    // The account id goes along with the connection id, so the store is asked about a connection
    // of this caller. Nothing found and nothing closed both answer 404.
    if (!id || !s.storage.closeConnection(c.account->id, *id))
        return error(404, QStringLiteral("No open connection to end."));
    return success(QStringLiteral("Disconnection logged."), QJsonObject{{"connection_id", *id}});
}

}  // namespace tirn::devbackend
