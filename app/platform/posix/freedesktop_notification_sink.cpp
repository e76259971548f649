/*
 * Shows notifications through the session bus and turns clicks back into payloads. init stores the
 * identity, subscribes to the server's two signals and probes it, so it has to run before show.
 * show sends the notification and files the server's id in two maps, id to payload and caller's
 * number to id. A click looks up the first map; a close clears the id from both.
 */
#include "platform/posix/freedesktop_notification_sink.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <chrono>

#include "utils/signal_wait.h"

namespace tirn {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

// The reply to `message`, waited for at most the call limit.
QCoro::Task<QDBusMessage> call(QDBusConnection bus, QDBusMessage message) {
    QDBusPendingCall pending = bus.asyncCall(message, FreedesktopNotificationSink::kCallLimitMs);
    QDBusPendingCallWatcher watcher(pending);
    if (!watcher.isFinished()) {
        // The bus itself ends the call at the limit; the extra second only
        // guards against a reply that never comes.
        const bool done = co_await signalWithin(
            &watcher, &QDBusPendingCallWatcher::finished,
            std::chrono::milliseconds(FreedesktopNotificationSink::kCallLimitMs + 1000));
        if (!done)
            co_return QDBusMessage::createError(
                QStringLiteral("org.freedesktop.DBus.Error.NoReply"), QStringLiteral("no reply"));
    }
    // Reached at once if the call had already finished, otherwise after the watcher reported it.
    // Errors come back as a message of error type, so callers test the type.
    co_return pending.reply();
}

}  // namespace

FreedesktopNotificationSink::FreedesktopNotificationSink(QDBusConnection bus, QObject* parent)
    : DesktopNotificationSink(parent), bus_(std::move(bus)) {}

QCoro::Task<SinkStatus> FreedesktopNotificationSink::init(Identity identity) {
    identity_ = std::move(identity);
    if (!bus_.isConnected()) co_return SinkStatus{QStringLiteral("no session bus")};
    // init may be called again, for instance after a failed probe: the identity is replaced and
    // the probe repeated, while the subscriptions are kept.
    if (!subscribed_) {
        // The slots are found at run time by these signature strings, so a renamed slot or changed
        // parameter has to be changed here too.
        subscribed_ =
            bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(uint, QString))) &&
            bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                         SLOT(onClosed(uint, uint)));
        if (!subscribed_) co_return SinkStatus{bus_.lastError().message()};
    }
    // Whether a notification server is there at all.
    QDBusMessage probe = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                        QStringLiteral("GetCapabilities"));
    QDBusMessage reply = co_await call(bus_, probe);
    // Only the arrival of a proper reply counts; the capabilities in it are not read.
    if (reply.type() != QDBusMessage::ReplyMessage) co_return SinkStatus{reply.errorMessage()};
    co_return SinkStatus{};
}

QCoro::Task<SinkStatus> FreedesktopNotificationSink::show(quint32 number, QString title,
                                                          QString body, QString payload) {
    QDBusMessage notify =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The list holds pairs of action key and label, so its length must stay even.
    const QStringList actions = {kDefaultAction, QStringLiteral("Open")};
    // Notify takes its arguments by position and exact type, hence the casts. The second is the id
    // to replace, with 0 for a new notification: number 7 first sends 0, and if the server answers
    // 42, showing 7 again sends 42. The final -1 leaves the display time to the server.
    notify << identity_.appName << uint(shown_.value(number, 0)) << identity_.iconPath << title
           << body << actions << QVariantMap() << int(-1);
    QDBusMessage reply = co_await call(bus_, notify);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return SinkStatus{reply.errorMessage().isEmpty() ? QStringLiteral("no notification id")
                                                            : reply.errorMessage()};
    const uint id = reply.arguments().constFirst().toUInt();
    payloads_.insert(id, payload);
    shown_.insert(number, id);
    co_return SinkStatus{};
}

void FreedesktopNotificationSink::onActionInvoked(uint id, const QString& action) {
    // The signal can also concern notifications of other programs, whose ids are not in the map.
    auto it = payloads_.constFind(id);
    if (it == payloads_.constEnd() || action != kDefaultAction) return;
    emit activated(*it);
}

// Once the number is forgotten, showing it again sends 0 and makes a new notification. erase
// returns the next entry, so the loop advances only when nothing was erased.
void FreedesktopNotificationSink::onClosed(uint id, uint) {
    payloads_.remove(id);
    for (auto it = shown_.begin(); it != shown_.end();)
        it = it.value() == id ? shown_.erase(it) : std::next(it);
}

std::unique_ptr<DesktopNotificationSink> makeDesktopNotificationSink() {
    return std::make_unique<FreedesktopNotificationSink>(QDBusConnection::sessionBus());
}

}  // namespace tirn
