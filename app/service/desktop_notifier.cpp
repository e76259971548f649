/*
 * Stands between the application and the platform's notification sink, which it starts on the
 * first show if init has not run. Requests go down to the sink and are awaited; clicks come back
 * through its activated signal. Failures are logged and returned as false, and a failed start
 * leaves the flag unset, so the next call tries again.
 */
#include "service/desktop_notifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "utils/app_log.h"

namespace tirn {

DesktopNotifier::DesktopNotifier(std::unique_ptr<DesktopNotificationSink> sink, QObject* parent)
    : QObject(parent), sink_(sink ? std::move(sink) : makeDesktopNotificationSink()) {
    connect(sink_.get(), &DesktopNotificationSink::activated, this, &DesktopNotifier::clicked);
}

DesktopNotifier::~DesktopNotifier() = default;

// A missing image does not stop the start: init then passes an empty path.
std::optional<QString> DesktopNotifier::iconPath() {
    const QString path = QDir(QCoreApplication::applicationDirPath())
                             .filePath(QStringLiteral("assets/images/tirn_window.png"));
    if (!QFileInfo(path).isFile()) return std::nullopt;
    return path;
}

QCoro::Task<bool> DesktopNotifier::init() {
    if (initialized_) co_return true;
    DesktopNotificationSink::Identity identity{
        QString::fromLatin1(kAppName), QString::fromLatin1(kAppUserModelId),
        QString::fromLatin1(kActivationGuid), iconPath().value_or(QString())};
    const SinkStatus status = co_await sink_->init(identity);
    if (!status.ok()) {
        log::desktopNotifier(QStringLiteral("init failed: ") + status.error);
        co_return false;
    }
    // Tested again because another init may have finished while this one was suspended; the signal
    // is emitted once.
    if (!initialized_) {
        initialized_ = true;
        emit initializedChanged();
    }
    co_return true;
}

QCoro::Task<bool> DesktopNotifier::show(QString title, QString body, quint32 number,
                                        QString payload) {
    if (!initialized_) {
        const bool ready = co_await init();
        if (!ready) co_return false;
    }
    const SinkStatus status = co_await sink_->show(number, title, body, payload);
    if (!status.ok()) {
        log::desktopNotifier(QStringLiteral("show failed: ") + status.error);
        co_return false;
    }
    co_return true;
}

}  // namespace tirn
