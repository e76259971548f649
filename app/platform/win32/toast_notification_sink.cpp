// The Qt side of Windows desktop notifications: DesktopNotificationSink over
// desktop_toast. Built with the Qt application on Windows.
#include <QPointer>

#include "platform/desktop_notification_sink.h"
#include "platform/desktop_toast.h"

namespace tirn {

namespace {

// Both coroutines run straight through without suspending, so the toast calls happen on the
// caller's thread. The toast state is process-wide, so there should be one sink at a time.
class ToastNotificationSink : public DesktopNotificationSink {
  public:
    QCoro::Task<SinkStatus> init(Identity identity) override {
        platform::ToastSetup setup{identity.appName.toStdString(),
                                   identity.appUserModelId.toStdString(),
                                   identity.iconPath.toStdString()};
        // The handler is kept in the toast state, outside this object. The guarded pointer turns
        // null when the sink is destroyed, so a late click is dropped instead of reaching a dead
        // object.
        QPointer<ToastNotificationSink> self(this);
        std::string error;
        const bool ok = platform::toast_init(
            setup,
            [self](const std::string& payload) {
                if (self) emit self->activated(QString::fromStdString(payload));
            },
            &error);
        co_return SinkStatus{ok ? QString() : QString::fromStdString(error)};
    }

    // The number goes unused, since toast_show takes no identifier; a click is told apart by its
    // payload alone.
    QCoro::Task<SinkStatus> show(quint32, QString title, QString body, QString payload) override {
        std::string error;
        const bool ok = platform::toast_show(title.toStdString(), body.toStdString(),
                                             payload.toStdString(), &error);
        co_return SinkStatus{ok ? QString() : QString::fromStdString(error)};
    }

    ~ToastNotificationSink() override { platform::toast_shutdown(); }
};

}  // namespace

std::unique_ptr<DesktopNotificationSink> makeDesktopNotificationSink() {
    return std::make_unique<ToastNotificationSink>();
}

}  // namespace tirn
