// What a handler answers, and the backend's reply envelope:
//   {"status": "success" | "error" | "fail", "message": "...", "data": ...}
// Members are written in that order (QJsonObject would sort them).
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace tirn::devbackend {

struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    int delayMs = 0;        // answer only after this long (the event loop keeps running)
    QByteArray location;    // sent as the Location header when not empty
    bool cutShort = false;  // the head and half the body, then the connection ends
};

// Field name to its messages, in the order the checks found them.
using FieldErrors = QList<QPair<QString, QStringList>>;

// Compact JSON text of any value, and of an object whose members keep their order.
QByteArray jsonText(const QJsonValue& value);
QByteArray orderedObject(const QList<QPair<QString, QByteArray>>& members);

// 200 {"status":"success","message":...,"data":...}; no "data" when undefined.
Reply success(const QString& message, const QJsonValue& data = QJsonValue::Undefined);
// {"status":"error","message":...}: the client shows the message.
Reply error(int status, const QString& message);
// 422 {"status":"error","message":...,"data":{"field":["text", ...], ...}}.
Reply invalid(const FieldErrors& errors, const QString& message = {});
// {"status":"fail","message":...}: a refusal without details.
Reply refused(int status, const QString& message);
// 401 {"status":"fail","message":"Unauthenticated."}: a missing, unknown or
// revoked token. The status is not "error", so the client drops its token.
Reply unauthenticated();
// 429 for a key that failed too often (see AttemptLimiter).
Reply tooManyAttempts();
Reply plain(int status, const QByteArray& body, const QByteArray& contentType);

}  // namespace tirn::devbackend
