/*
 * Builds reply bodies as JSON text instead of as one QJsonObject, so that the members keep their
 * order. jsonText encodes single values and orderedObject joins the encoded texts; the envelope
 * functions differ in the status word, the HTTP status and whether they carry data.
 * unauthenticated and tooManyAttempts are fixed cases of refused and error, while plain bypasses
 * the envelope.
 */
#include "reply.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tirn::devbackend {

QByteArray jsonText(const QJsonValue& value) {
    // QJsonDocument writes only arrays and objects: wrap and unwrap.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Drops the two brackets: "hi" was written as ["hi"], 6 bytes, and the middle 4 are the
    // answer.
    return wrapped.mid(1, wrapped.size() - 2);
}

// Names are encoded here, but the values are inserted as they are, so each must already be valid
// JSON text. Passing a bare string would break the whole body.
QByteArray orderedObject(const QList<QPair<QString, QByteArray>>& members) {
    QByteArray out = "{";
    for (const auto& [name, valueText] : members) {
        if (out.size() > 1) out += ',';
        out += jsonText(name) + ':' + valueText;
    }
    return out + '}';
}

Reply success(const QString& message, const QJsonValue& data) {
    QList<QPair<QString, QByteArray>> members{{QStringLiteral("status"), "\"success\""},
                                              {QStringLiteral("message"), jsonText(message)}};
    // Undefined and null differ: a null value is still written, as "data":null.
    if (!data.isUndefined()) members.append({QStringLiteral("data"), jsonText(data)});
    return {200, orderedObject(members)};
}

Reply error(int status, const QString& message) {
    return {status, orderedObject({{QStringLiteral("status"), "\"error\""},
                                   {QStringLiteral("message"), jsonText(message)}})};
}

Reply invalid(const FieldErrors& errors, const QString& message) {
    QList<QPair<QString, QByteArray>> fields;
    for (const auto& [field, texts] : errors)
        fields.append({field, jsonText(QJsonArray::fromStringList(texts))});
    // A message from the caller wins, then the first text of the first failed field, then the
    // general sentence. With errors for "email" and "name" and no message, the client shows the
    // first one for "email".
    const QString text = !message.isEmpty() ? message
                         : errors.isEmpty() ? QStringLiteral("The given data was invalid.")
                                            : errors.first().second.value(0);
    return {422, orderedObject({{QStringLiteral("status"), "\"error\""},
                                {QStringLiteral("message"), jsonText(text)},
                                {QStringLiteral("data"), orderedObject(fields)}})};
}

Reply refused(int status, const QString& message) {
    return {status, orderedObject({{QStringLiteral("status"), "\"fail\""},
                                   {QStringLiteral("message"), jsonText(message)}})};
}

Reply unauthenticated() {
    return refused(401, QStringLiteral("Unauthenticated."));
}

Reply tooManyAttempts() {
    return error(429, QStringLiteral("Too many attempts. Try again in a minute."));
}

Reply plain(int status, const QByteArray& body, const QByteArray& contentType) {
    return {status, body, contentType};
}

}  // namespace tirn::devbackend
