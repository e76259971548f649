// Each account's notification inbox. "api/notifications" hands out the
// messages not fetched before (the app shows them as desktop notifications);
// with only_new=0 it lists the latest ones whatever their state.
#include <QJsonArray>
#include <QJsonObject>

#include "account_setup.h"
#include "handlers.h"

namespace tirn::devbackend {

namespace {

// Used when "limit" is missing, not a number, zero or negative. Larger requests are cut to
// kMaxLimit: limit=-3 gives 20 entries at most, limit=500 gives 100.
constexpr int kDefaultLimit = 20;
constexpr int kMaxLimit = 100;

// An empty URL goes out as JSON null instead of "", so the member stays present in the object.
QJsonValue textOrNull(const QString& s) {
    return s.isEmpty() ? QJsonValue() : QJsonValue(s);
}

QJsonObject notificationJson(const Notification& n) {
    return QJsonObject{
        {"id", n.id},
        {"title", n.title},
        {"body", n.body},
        {"is_read", n.isRead},
        {"created_at", timeJson(n.createdAt)},
        {"image_url", textOrNull(n.imageUrl)},
        {"action_url", textOrNull(n.actionUrl)},
    };
}

}  // namespace

// Reads c.account without a check, so the route has to be one that requires a signed-in account.
Reply notificationList(BackendState& s, const Call& c) {
    const qint64 accountId = c.account->id;
    // Just the exact text "0" turns the filter off; a missing parameter reads as an empty string
    // and so keeps it on.
    const bool onlyNew = c.query.queryItemValue(QStringLiteral("only_new")) != u"0";
    bool ok = false;
    int limit = c.query.queryItemValue(QStringLiteral("limit")).toInt(&ok);
    if (!ok || limit <= 0) limit = kDefaultLimit;
    QJsonArray list;
    for (const Notification& n :
         s.storage.notifications(accountId, onlyNew, std::min(limit, kMaxLimit)))
        list.append(notificationJson(n));
    // The unread count is queried after the list was fetched, so it describes the store as that
    // fetch left it.
    return success(
        QStringLiteral("Notifications retrieved."),
        QJsonObject{{"unread_count", s.storage.unreadCount(accountId)}, {"notifications", list}});
}

// A path argument that is no number and an id that markRead turns down for this account get the
// same 404.
Reply notificationRead(BackendState& s, const Call& c) {
    bool ok = false;
    const qint64 id = c.pathArg.toLongLong(&ok);
    if (!ok || !s.storage.markRead(c.account->id, id))
        return error(404, QStringLiteral("Notification not found."));
    return success(QStringLiteral("Notification marked as read."),
                   QJsonObject{{"unread_count", s.storage.unreadCount(c.account->id)}});
}

Reply notificationsReadAll(BackendState& s, const Call& c) {
    s.storage.markAllRead(c.account->id);
    return success(QStringLiteral("All notifications marked as read."),
                   QJsonObject{{"unread_count", 0}});
}

}  // namespace tirn::devbackend
