// QJsonObject keeps its keys sorted; the backend's error details must be
// read in the order the backend wrote them. This scans JSON text just far
// enough to list an object's members in source order.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace tirn {

using Members = QList<QPair<QString, QJsonValue>>;

// The members of the object stored under `key` in the top-level object of
// `json`, in source order; nullopt when the text is not such an object.
std::optional<Members> orderedMembersOf(const QByteArray& json, const QString& key);

}  // namespace tirn
