/*
 * Turns an ISO 8601 time into a card's label by its distance in seconds from the moment passed in.
 */
#include "view/pages/notification_time.h"

namespace tirn {

QString notificationWhen(const QString& createdAt, const QDateTime& now) {
    QDateTime when = QDateTime::fromString(createdAt.trimmed(), Qt::ISODateWithMs);
    if (!when.isValid()) when = QDateTime::fromString(createdAt.trimmed(), Qt::ISODate);
    if (!when.isValid()) return {};
    const qint64 seconds = when.secsTo(now);
    // A time later than `now` gives a negative distance and lands here too.
    if (seconds < 60) return QStringLiteral("Just now");
    if (seconds < 3600) return QStringLiteral("%1m ago").arg(seconds / 60);
    // Integer division drops the remainder: 7,100 seconds reads "1h ago".
    if (seconds < 86400) return QStringLiteral("%1h ago").arg(seconds / 3600);
    if (seconds < 7 * 86400) return QStringLiteral("%1d ago").arg(seconds / 86400);
    return when.toLocalTime().toString(QStringLiteral("dd/MM/yyyy"));
}

}  // namespace tirn
