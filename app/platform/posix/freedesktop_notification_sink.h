// Desktop notifications over D-Bus (org.freedesktop.Notifications). Every
// notification carries the "default" action, which notification servers
// invoke on a click; ActionInvoked for one of ours is reported with its
// payload. Calls are asynchronous with a limit, never blocking the event
// loop on a slow or missing server.
#pragma once

#include <QDBusConnection>
#include <QHash>

#include "platform/desktop_notification_sink.h"

namespace tirn {

class FreedesktopNotificationSink : public DesktopNotificationSink {
    Q_OBJECT
  public:
    static constexpr int kCallLimitMs = 5000;

    explicit FreedesktopNotificationSink(QDBusConnection bus, QObject* parent = nullptr);

    QCoro::Task<SinkStatus> init(Identity identity) override;
    QCoro::Task<SinkStatus> show(quint32 number, QString title, QString body,
                                 QString payload) override;

  private Q_SLOTS:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

  private:
    QDBusConnection bus_;
    Identity identity_;
    bool subscribed_ = false;
    QHash<uint, QString> payloads_;  // the server's id -> payload, while shown
    QHash<quint32, uint> shown_;     // our number -> the server's id, while shown
};

}  // namespace tirn
