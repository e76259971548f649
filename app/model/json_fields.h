// Reading and writing the field kinds of the backend's records. A field of
// the wrong JSON type makes the whole record unreadable (JsonFormatError);
// a missing key reads as null.
#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <stdexcept>

namespace tirn::json {

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Text = std::optional<QString>;
using Int = std::optional<qint64>;
using Time = std::optional<QDateTime>;
using Flag = std::optional<bool>;

Text readText(const QJsonObject& o, const char* key);
Int readInt(const QJsonObject& o, const char* key);
// Whatever the backend sent, kept in its JSON type; a missing key is null.
QJsonValue readAny(const QJsonObject& o, const char* key);
Time readTime(const QJsonObject& o, const char* key);
// Tolerant booleans: true/false, 1, "1", "true" in any case.
Flag readFlag(const QJsonObject& o, const char* key);
// A nested object; nullopt for null or a missing key.
std::optional<QJsonObject> readObject(const QJsonObject& o, const char* key);

QJsonValue write(const Text& v);
QJsonValue write(const Int& v);
QJsonValue write(const Time& v);
QJsonValue write(const Flag& v);

template <typename Record>
QJsonValue writeRecord(const std::optional<Record>& r) {
    return r ? QJsonValue(r->toJson()) : QJsonValue(QJsonValue::Null);
}

template <typename Record>
std::optional<Record> readRecord(const QJsonObject& o, const char* key) {
    auto nested = readObject(o, key);
    if (!nested) return std::nullopt;
    return Record::fromJson(*nested);
}

// Parses reply text that must be a JSON object.
QJsonObject parseObject(const QString& text);

}  // namespace tirn::json
