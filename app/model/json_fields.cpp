/*
 * Converts between JSON fields and optional values. The readers for text, integer, time and object
 * give nullopt for an absent or null field and throw FormatError on a wrong type, while readFlag()
 * and readAny() don't throw. The write() overloads turn nullopt into null, so an absent field
 * comes back as an explicit null.
 */
#include "model/json_fields.h"

#include <QJsonDocument>
#include <cmath>

namespace tirn::json {

namespace {

[[noreturn]] void fail(const char* key, const char* kind) {
    throw FormatError(std::string("field '") + key + "' is not " + kind);
}

}  // namespace

Text readText(const QJsonObject& o, const char* key) {
    QJsonValue v = o.value(QLatin1String(key));
    if (v.isNull() || v.isUndefined()) return std::nullopt;
    if (!v.isString()) fail(key, "a text");
    return v.toString();
}

Int readInt(const QJsonObject& o, const char* key) {
    QJsonValue v = o.value(QLatin1String(key));
    if (v.isNull() || v.isUndefined()) return std::nullopt;
    double d = v.toDouble();
    // JSON numbers are doubles, which hold each whole number exactly up to 2^53, the limit used
    // here. 5.0 is read as 5, while 5.5 and the text "5" throw.
    if (!v.isDouble() || std::floor(d) != d || std::fabs(d) > 9007199254740992.0)
        fail(key, "an integer");
    return qint64(d);
}

QJsonValue readAny(const QJsonObject& o, const char* key) {
    QJsonValue v = o.value(QLatin1String(key));
    // Turns an absent field into null, so callers never get Undefined.
    return v.isUndefined() ? QJsonValue(QJsonValue::Null) : v;
}

Time readTime(const QJsonObject& o, const char* key) {
    Text text = readText(o, key);
    if (!text) return std::nullopt;
    QDateTime t = QDateTime::fromString(*text, Qt::ISODateWithMs);
    // Text that is present but not a time throws; it is not treated as absent.
    if (!t.isValid()) fail(key, "an ISO-8601 time");
    return t;
}

Flag readFlag(const QJsonObject& o, const char* key) {
    QJsonValue v = o.value(QLatin1String(key));
    if (v.isBool()) return v.toBool();
    if (v.isDouble()) {
        double d = v.toDouble();
        // Only 1 is true: 0 and 2 give false, and 1.5 gives nullopt.
        if (std::floor(d) == d) return d == 1;
        return std::nullopt;
    }
    if (v.isString()) {
        QString s = v.toString();
        // "1" and "TRUE" are true; any other text, even an empty one, is false and not nullopt.
        return s == "1" || s.compare("true", Qt::CaseInsensitive) == 0;
    }
    return std::nullopt;
}

std::optional<QJsonObject> readObject(const QJsonObject& o, const char* key) {
    QJsonValue v = o.value(QLatin1String(key));
    if (v.isNull() || v.isUndefined()) return std::nullopt;
    if (!v.isObject()) fail(key, "an object");
    return v.toObject();
}

QJsonValue write(const Text& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}
QJsonValue write(const Int& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}
QJsonValue write(const Flag& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

QJsonValue write(const Time& v) {
    if (!v) return QJsonValue(QJsonValue::Null);
    return v->toString(Qt::ISODateWithMs);
}

QJsonObject parseObject(const QString& text) {
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) throw FormatError("reply is not JSON");
    // [1] is valid JSON and gets this far; empty text already fails the check above.
    if (!doc.isObject()) throw FormatError("reply is not a JSON object");
    return doc.object();
}

}  // namespace tirn::json
