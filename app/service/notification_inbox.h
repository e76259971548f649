// The service's messages to the user: polled from the backend once a minute
// (a fetch hands out only messages not fetched before, each shown as a
// desktop notification), the history the notifications screen lists, the
// unread count of the main frame's badge, and the read marks. Everything
// lives in memory; every backend failure is absorbed and the next tick
// tries again. Polling goes on while signed out, but a fetch then ends at
// once, and picks up again after the next sign-in.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QVariant>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include "utils/cancellation.h"
#include "utils/task_scope.h"

namespace tirn {

class ApiClient;
class DesktopNotifier;
class PreferenceStore;

class NotificationInbox : public QObject {
    Q_OBJECT
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY unreadCountChanged)
    Q_PROPERTY(QVariantList latest READ latestList NOTIFY latestChanged)
    Q_PROPERTY(QVariantList history READ historyList NOTIFY historyChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QVariantList readIds READ readIdList NOTIFY readIdsChanged)
  public:
    static constexpr std::chrono::milliseconds kPollInterval{60'000};
    static constexpr std::chrono::milliseconds kRequestLimit{20'000};

    // `notifier` may be null (no desktop notifications).
    NotificationInbox(ApiClient& api, PreferenceStore& store, DesktopNotifier* notifier,
                      QObject* parent = nullptr);
    ~NotificationInbox() override;

    int unreadCount() const { return unreadCount_; }
    const QList<QJsonObject>& latest() const { return latest_; }
    const QList<QJsonObject>& history() const { return history_; }
    bool isLoading() const { return isLoading_; }
    const QSet<qint64>& readIds() const { return readIds_; }
    QVariantList latestList() const;
    QVariantList historyList() const;
    QVariantList readIdList() const;

    // Fetches at once, then every poll interval (the default unless a test
    // sets a shorter one).
    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    void setPollInterval(std::chrono::milliseconds interval);

    QCoro::Task<> fetch(CancelToken cancel = {});
    QCoro::Task<> loadHistory(CancelToken cancel = {});
    QCoro::Task<> markRead(qint64 id, CancelToken cancel = {});
    QCoro::Task<> markAllRead(CancelToken cancel = {});

    // The same, started for the screens (the result shows in the properties).
    Q_INVOKABLE void requestFetch();
    Q_INVOKABLE void requestHistory();
    Q_INVOKABLE void requestMarkRead(qint64 id);
    Q_INVOKABLE void requestMarkAllRead();

    bool isUnread(const QJsonObject& message) const;
    Q_INVOKABLE bool isUnread(const QVariantMap& message) const;

    // A message's id as an integer, when it has one.
    static std::optional<qint64> messageId(const QJsonObject& message);
    // The desktop notification's number: the id, else the time in ms,
    // reduced modulo 2147483647.
    static quint32 notificationNumber(const QJsonObject& message, qint64 nowMs);

  signals:
    void unreadCountChanged();
    void latestChanged();
    void historyChanged();
    void isLoadingChanged();
    void readIdsChanged();

  private:
    bool hasToken() const;
    void setUnreadCount(int count);
    void setLoading(bool loading);
    void mergeIntoHistory(const QList<QJsonObject>& batch);
    QCoro::Task<> display(QJsonObject message);

    ApiClient& api_;
    PreferenceStore& store_;
    DesktopNotifier* notifier_;
    int unreadCount_ = 0;
    QList<QJsonObject> latest_;
    QList<QJsonObject> history_;
    bool isLoading_ = false;
    QSet<qint64> readIds_;
    QSet<qint64> marking_;  // read marks on their way to the backend
    bool fetching_ = false;
    QTimer poll_;
    TaskScope background_;
};

}  // namespace tirn
