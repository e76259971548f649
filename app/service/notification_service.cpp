/*
 * Brings clicks on desktop notifications and actions on channel notifications together in one
 * signal; a click is forwarded signal to signal, so its id is not tested for being empty.
 */
#include "service/notification_service.h"

#include "service/desktop_notifier.h"

namespace tirn {

NotificationService::NotificationService(DesktopNotifier& notifier, QObject* parent)
    : QObject(parent) {
    connect(&notifier, &DesktopNotifier::clicked, this,
            &NotificationService::openNotificationsRequested);
}

void NotificationService::onActionReceivedMethod(const QVariantMap& payload) {
    const QString id = payload.value(QStringLiteral("notification_id")).toString();
    if (!id.isEmpty()) emit openNotificationsRequested(id);
}

}  // namespace tirn
