// Shows inbox messages as desktop notifications and reports a click on one.
// One per process, created at start-up; the shell connects `clicked` to
// bring the window forward and open the notifications screen (through
// NotificationService). A notification that cannot be shown is logged and
// skipped; a failed initialisation is tried again by the next show.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "platform/desktop_notification_sink.h"

namespace tirn {

class DesktopNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool initialized READ initialized NOTIFY initializedChanged)
  public:
    static constexpr char kAppName[] = "TirnVPN";
    static constexpr char kAppUserModelId[] = "TirnVPN.TirnVPN";
    static constexpr char kActivationGuid[] = "6b3a1f0e-2c4d-4e8a-9b1f-7d5c3e2a1b90";

    // Without a sink: the platform's own.
    explicit DesktopNotifier(std::unique_ptr<DesktopNotificationSink> sink = {},
                             QObject* parent = nullptr);
    ~DesktopNotifier() override;

    bool initialized() const { return initialized_; }
    QCoro::Task<bool> init();
    // True when the notification was handed to the desktop.
    QCoro::Task<bool> show(QString title, QString body, quint32 number, QString payload);

    // The notifications' icon: "assets/images/tirn_window.png" beside the
    // program, when it is there.
    static std::optional<QString> iconPath();

  signals:
    void initializedChanged();
    void clicked(const QString& payload);

  private:
    std::unique_ptr<DesktopNotificationSink> sink_;
    bool initialized_ = false;
};

}  // namespace tirn
