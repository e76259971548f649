/*
 * Polls the backend for messages and keeps the results in members that the screens read as
 * properties. A timer tick or a screen calls a `request...` method, which spawns a coroutine in
 * `background_`; the coroutine awaits the reply, then changes the members and emits their signals.
 * A fetch puts its new messages in front of `history_`, while a history load replaces that list.
 * Read marks are kept apart in `readIds_`, so they survive both. The coroutines that call the
 * backend end at once without a token, and after the reply they check for cancellation before
 * touching a member.
 */
#include "service/notification_inbox.h"

#include <QDateTime>
#include <QJsonArray>
#include <cmath>

#include "controller/pref.h"
#include "data/api/api_client.h"
#include "model/json_fields.h"
#include "service/desktop_notifier.h"
#include "utils/app_log.h"
#include "utils/my_helper.h"

namespace tirn {

namespace {

// Remainders stay within 0 to 2147483646, so the number also fits a signed 32-bit integer.
constexpr qint64 kNumberModulus = 2147483647;

// The reply's `data` object, when the reply is an object that has one.
std::optional<QJsonObject> replyData(const ApiResponse& reply) {
    if (reply.statusCode != 200) return std::nullopt;
    QJsonValue data = json::parseObject(reply.body).value(QStringLiteral("data"));
    // A body without `data` gives an undefined value, which is turned away here just like null or
    // an array.
    if (!data.isObject()) return std::nullopt;
    return data.toObject();
}

// A fractional count is cut to its integer part; absent gives 0.
int countOf(const QJsonObject& data) {
    return int(std::trunc(data.value(QStringLiteral("unread_count")).toDouble(0)));
}

QList<QJsonObject> objectsOf(const QJsonArray& list) {
    QList<QJsonObject> out;
    for (const QJsonValue& v : list)
        if (v.isObject()) out.append(v.toObject());
    return out;
}

// Brings ids of both JSON kinds to one form: the number 7 and the text "7" both give "7", so they
// match in mergeIntoHistory. Undefined and null give an empty string.
QString textOf(const QJsonValue& v) {
    if (v.isString()) return v.toString();
    if (v.isUndefined() || v.isNull()) return QString();
    return v.toVariant().toString();
}

QVariantList variants(const QList<QJsonObject>& messages) {
    QVariantList out;
    for (const QJsonObject& m : messages)
        out.append(m.toVariantMap());
    return out;
}

}  // namespace

NotificationInbox::NotificationInbox(ApiClient& api, PreferenceStore& store,
                                     DesktopNotifier* notifier, QObject* parent)
    : QObject(parent), api_(api), store_(store), notifier_(notifier), background_(log::inbox) {
    poll_.setInterval(kPollInterval);
    connect(&poll_, &QTimer::timeout, this, &NotificationInbox::requestFetch);
}

// `background_` is declared last and so destroyed first, while the members its tasks use still
// exist.
NotificationInbox::~NotificationInbox() = default;

QVariantList NotificationInbox::latestList() const {
    return variants(latest_);
}
QVariantList NotificationInbox::historyList() const {
    return variants(history_);
}
QVariantList NotificationInbox::readIdList() const {
    QVariantList out;
    for (qint64 id : readIds_)
        out.append(id);
    return out;
}

bool NotificationInbox::hasToken() const {
    return !store_.get(pref::bearer_token).value_or(QString()).isEmpty();
}

void NotificationInbox::setUnreadCount(int count) {
    if (count == unreadCount_) return;
    unreadCount_ = count;
    emit unreadCountChanged();
}

void NotificationInbox::setLoading(bool loading) {
    if (loading == isLoading_) return;
    isLoading_ = loading;
    emit isLoadingChanged();
}

void NotificationInbox::start() {
    stop();
    // The timer first fires after a full interval, so the first fetch is asked for here.
    requestFetch();
    poll_.start();
}

void NotificationInbox::stop() {
    poll_.stop();
}

void NotificationInbox::setPollInterval(std::chrono::milliseconds interval) {
    poll_.setInterval(interval);
}

void NotificationInbox::requestFetch() {
    // The lambda only returns the task and is no coroutine itself, so its captures need not
    // outlive the call; the same holds for the three below.
    background_.spawn([this](CancelToken c) { return fetch(c); });
}
void NotificationInbox::requestHistory() {
    background_.spawn([this](CancelToken c) { return loadHistory(c); });
}
void NotificationInbox::requestMarkRead(qint64 id) {
    background_.spawn([this, id](CancelToken c) { return markRead(id, c); });
}
void NotificationInbox::requestMarkAllRead() {
    background_.spawn([this](CancelToken c) { return markAllRead(c); });
}

// `fetching_` stays set until the last notification of the batch has been handled, so a tick that
// comes meanwhile is skipped, not queued.
QCoro::Task<> NotificationInbox::fetch(CancelToken cancel) {
    // Only a stored false stops the polling; absent or true allow it.
    if (fetching_ || !hasToken() || !store_.get(pref::notification)) co_return;
    fetching_ = true;
    api_.updateHeader(true);
    const ApiResponse reply =
        co_await api_.getData(QStringLiteral("api/notifications"), kRequestLimit);
    if (cancel.isCancelled()) co_return;
    QList<QJsonObject> batch;
    try {
        std::optional<QJsonObject> data = replyData(reply);
        if (!data) {
            fetching_ = false;
            co_return;
        }
        setUnreadCount(countOf(*data));
        batch = objectsOf(data->value(QStringLiteral("notifications")).toArray());
    } catch (const std::exception& e) {
        log::inbox(QStringLiteral("fetch failed: ") + QString::fromUtf8(e.what()));
        fetching_ = false;
        co_return;
    }
    // An empty batch leaves `latest_` alone, so it holds the last messages that came, not the last
    // reply. The unread count is updated in either case.
    if (!batch.isEmpty()) {
        latest_ = batch;
        emit latestChanged();
        mergeIntoHistory(batch);
        // The lists are published before this loop, because each display is awaited in turn and
        // may take a while.
        for (const QJsonObject& message : batch) {
            co_await display(message);
            if (cancel.isCancelled()) co_return;
        }
    }
    fetching_ = false;
}

// New ids go to the front of the history as one block, in batch order.
void NotificationInbox::mergeIntoHistory(const QList<QJsonObject>& batch) {
    // With history 3, 2 and a batch 5, 4, 3, the ids 5 and 4 are fresh and the history becomes 5,
    // 4, 3, 2. The stored copy of 3 stays as it was.
    QSet<QString> known;
    for (const QJsonObject& m : history_)
        known.insert(textOf(m.value(QStringLiteral("id"))));
    QList<QJsonObject> fresh;
    for (const QJsonObject& m : batch)
        if (!known.contains(textOf(m.value(QStringLiteral("id"))))) fresh.append(m);
    if (fresh.isEmpty()) return;
    history_ = fresh + history_;
    emit historyChanged();
}

std::optional<qint64> NotificationInbox::messageId(const QJsonObject& message) {
    const QJsonValue id = message.value(QStringLiteral("id"));
    // A fraction is cut, so 7.9 gives 7.
    if (id.isDouble()) return qint64(id.toDouble());
    if (id.isString()) {
        // The whole text must be a number: "12" gives 12, "12a" gives no id.
        bool ok = false;
        const qint64 n = id.toString().toLongLong(&ok);
        if (ok) return n;
    }
    return std::nullopt;
}

quint32 NotificationInbox::notificationNumber(const QJsonObject& message, qint64 nowMs) {
    const qint64 n = messageId(message).value_or(nowMs) % kNumberModulus;
    // The remainder takes the sign of the left operand, so a negative one is shifted up: id -5
    // becomes 2147483642. Id 2147483650 becomes 3.
    return quint32(n < 0 ? n + kNumberModulus : n);
}

// Takes the message by value so that the coroutine keeps its own copy while suspended.
QCoro::Task<> NotificationInbox::display(QJsonObject message) {
    const QString title = textOf(message.value(QStringLiteral("title")));
    const QString body = textOf(message.value(QStringLiteral("body")));
    if ((title.isEmpty() && body.isEmpty()) || !notifier_) co_return;
    const quint32 number = notificationNumber(message, QDateTime::currentMSecsSinceEpoch());
    const QString payload = textOf(message.value(QStringLiteral("id")));
    co_await notifier_->show(title, body, number, payload);
}

QCoro::Task<> NotificationInbox::loadHistory(CancelToken cancel) {
    if (!hasToken() || isLoading_) co_return;
    setLoading(true);
    api_.updateHeader(true);
    const ApiResponse reply = co_await api_.getData(
        QStringLiteral("api/notifications?only_new=0&limit=50"), kRequestLimit);
    if (cancel.isCancelled()) co_return;
    try {
        if (std::optional<QJsonObject> data = replyData(reply)) {
            setUnreadCount(countOf(*data));
            const QJsonValue list = data->value(QStringLiteral("notifications"));
            // A reply without an array leaves the history alone, while an empty array clears it.
            if (list.isArray()) {
                history_ = objectsOf(list.toArray());
                emit historyChanged();
            }
        }
    } catch (const std::exception& e) {
        log::inbox(QStringLiteral("loadHistory failed: ") + QString::fromUtf8(e.what()));
    }
    setLoading(false);
}

bool NotificationInbox::isUnread(const QJsonObject& message) const {
    std::optional<qint64> id = messageId(message);
    // A local mark wins over the message's own `is_read`, which marking does not change in the
    // stored lists.
    if (id && readIds_.contains(*id)) return false;
    const QJsonValue read = message.value(QStringLiteral("is_read"));
    // Only an explicit false means unread; an absent value, null or 0 counts as read.
    return read.isBool() && !read.toBool();
}

bool NotificationInbox::isUnread(const QVariantMap& message) const {
    return isUnread(QJsonObject::fromVariantMap(message));
}

// Marked here whatever the backend answers; the next history load brings
// the backend's own marks.
QCoro::Task<> NotificationInbox::markRead(qint64 id, CancelToken cancel) {
    // `readIds_` holds finished marks and `marking_` those awaiting a reply; together they keep a
    // double click from lowering the count twice.
    if (!hasToken() || readIds_.contains(id) || marking_.contains(id)) co_return;
    marking_.insert(id);
    api_.updateHeader(true);
    const Fields none;
    const ApiResponse reply =
        co_await api_.postData(MyHelper::notificationReadUrl(QString::number(id)), none);
    if (cancel.isCancelled()) co_return;
    if (reply.statusCode != 200)
        log::inbox(QStringLiteral("markRead failed: status %1").arg(reply.statusCode));
    marking_.remove(id);
    readIds_.insert(id);
    emit readIdsChanged();
    // markAllRead may have set the count to 0 during the wait; the test keeps it from going
    // negative.
    if (unreadCount_ > 0) setUnreadCount(unreadCount_ - 1);
}

QCoro::Task<> NotificationInbox::markAllRead(CancelToken cancel) {
    if (!hasToken()) co_return;
    api_.updateHeader(true);
    const Fields none;
    const ApiResponse reply =
        co_await api_.postData(QStringLiteral("api/notifications/read-all"), none);
    if (cancel.isCancelled()) co_return;
    if (reply.statusCode != 200)
        log::inbox(QStringLiteral("markAllRead failed: status %1").arg(reply.statusCode));
    // Messages without an integer id cannot be marked one by one, but the count still drops to 0.
    for (const QJsonObject& m : history_)
        if (std::optional<qint64> id = messageId(m)) readIds_.insert(*id);
    emit readIdsChanged();
    setUnreadCount(0);
}

}  // namespace tirn
