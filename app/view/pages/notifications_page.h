// The notifications screen's side in C++: the inbox it lists, each card's
// time label and what a tap on a card does.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <functional>

#include "service/notification_inbox.h"

namespace tirn {

class NotificationsPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The application's inbox; null when the program runs without one.
    Q_PROPERTY(tirn::NotificationInbox* inbox READ inbox CONSTANT)
    // Moves on every minute, so the time labels that bind to it age.
    Q_PROPERTY(QDateTime now READ now NOTIFY nowChanged)
  public:
    using Clock = std::function<QDateTime()>;

    explicit NotificationsPage(QObject* parent = nullptr);

    NotificationInbox* inbox() const { return inbox_; }
    QDateTime now() const { return clock_(); }
    void setClock(Clock clock);

    Q_INVOKABLE QString when(const QString& createdAt) const;
    // Marks the message read (when it has an integer id) and opens its
    // "action_url" outside when that is a web address.
    Q_INVOKABLE void open(const QVariantMap& message);

  signals:
    void nowChanged();

  private:
    QPointer<NotificationInbox> inbox_;
    Clock clock_;
    QTimer minute_;
};

}  // namespace tirn
