// One request as a handler sees it: the parsed parts of the HTTP request and,
// on routes that need a signed-in user, the account its bearer token names.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QString>
#include <QUrlQuery>
#include <optional>

#include "account_record.h"

namespace tirn::devbackend {

struct Call {
    QByteArray method;
    QString path;     // without the leading "/", e.g. "api/notifications/7/read"
    QString pathArg;  // the "{id}" segment of routes that have one
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QJsonObject json;  // the body of a JSON request; empty for other bodies
    QHostAddress peer;
    QString bearerToken;             // from the Authorization header, may be empty
    std::optional<Account> account;  // set on routes that require sign-in

    QByteArray header(const QByteArray& name) const {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        return {};
    }
};

}  // namespace tirn::devbackend
