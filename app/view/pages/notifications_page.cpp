/*
 * Connects the notification cards to the inbox, the clock and the link opener. A timer announces a
 * new time each minute so that bound labels are worked out again, and a tapped card is reported to
 * the inbox before its link is followed.
 */
#include "view/pages/notifications_page.h"

#include <QJsonObject>
#include <QUrl>

#include "utils/link_opener.h"
#include "view/pages/notification_time.h"
#include "view/ui_services.h"

namespace tirn {

NotificationsPage::NotificationsPage(QObject* parent)
    : QObject(parent),
      inbox_(ui::services().inbox),
      clock_([] { return QDateTime::currentDateTime(); }) {
    minute_.setInterval(60'000);
    // The tick carries no time; readers of now() ask the clock afresh.
    connect(&minute_, &QTimer::timeout, this, &NotificationsPage::nowChanged);
    minute_.start();
}

void NotificationsPage::setClock(Clock clock) {
    clock_ = std::move(clock);
    // Labels move to the new clock at once instead of waiting for the next tick.
    emit nowChanged();
}

QString NotificationsPage::when(const QString& createdAt) const {
    return notificationWhen(createdAt, now());
}

void NotificationsPage::open(const QVariantMap& message) {
    const QJsonObject json = QJsonObject::fromVariantMap(message);
    // A message without a usable id skips the marking, but its link is still followed.
    if (inbox_)
        if (const std::optional<qint64> id = NotificationInbox::messageId(json))
            inbox_->requestMarkRead(*id);
    const QUrl action(json.value(QStringLiteral("action_url")).toString().trimmed());
    // Only web addresses are meant to be opened; the opener decides which
    // of them may leave the application (https only).
    if (!action.isValid() || (action.scheme() != u"https" && action.scheme() != u"http")) return;
    if (LinkOpener* links = ui::services().links) links->open(action.toString(QUrl::FullyEncoded));
}

}  // namespace tirn
