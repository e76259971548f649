// The desktop's notification service, as DesktopNotifier uses it: Windows
// through the notification area (win32/toast_notification_sink.cpp over
// desktop_toast), Linux through org.freedesktop.Notifications on the session
// bus (posix/freedesktop_notification_sink.cpp). A click on a notification
// comes back as `activated` with the payload it was shown with.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include <qcoro/qcorotask.h>

namespace tirn {

// Empty error: it worked. Otherwise what went wrong, for the log.
struct SinkStatus {
    QString error;
    bool ok() const { return error.isEmpty(); }
};

class DesktopNotificationSink : public QObject {
    Q_OBJECT
  public:
    struct Identity {
        QString appName;
        QString appUserModelId;  // Windows: the application's identity for the shell
        QString activationGuid;  // Windows: the activator the shell calls back
        QString iconPath;        // may be empty
    };

    using QObject::QObject;

    virtual QCoro::Task<SinkStatus> init(Identity identity) = 0;
    // `number` identifies the notification: showing the same number again
    // replaces it where the platform allows.
    virtual QCoro::Task<SinkStatus> show(quint32 number, QString title, QString body,
                                         QString payload) = 0;

  signals:
    void activated(const QString& payload);
};

// The platform's own.
std::unique_ptr<DesktopNotificationSink> makeDesktopNotificationSink();

}  // namespace tirn
