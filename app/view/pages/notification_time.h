// The time label of a notification card: how long ago it came, or its date.
#pragma once

#include <QDateTime>
#include <QString>

namespace tirn {

// "Just now" under a minute, "Nm ago" under an hour, "Nh ago" under a day,
// "Nd ago" under a week (whole units, rounded down), else the local date as
// dd/MM/yyyy. An absent or unreadable ISO 8601 time gives "".
QString notificationWhen(const QString& createdAt, const QDateTime& now);

}  // namespace tirn
