// Where a click on a notification leads: a desktop notification of the
// inbox, or an action on a notification of the channels start-up
// registers, both ask for the notifications screen. The shell connects
// `openNotificationsRequested` to show and focus the window and open it.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tirn {

class DesktopNotifier;

class NotificationService : public QObject {
    Q_OBJECT
  public:
    explicit NotificationService(DesktopNotifier& notifier, QObject* parent = nullptr);

    // An action on a channel notification: only one whose payload names a
    // message (a non-empty "notification_id") opens the screen.
    Q_INVOKABLE void onActionReceivedMethod(const QVariantMap& payload);

  signals:
    // `notificationId` is the message's id as text (may be empty).
    void openNotificationsRequested(const QString& notificationId);
};

}  // namespace tirn
