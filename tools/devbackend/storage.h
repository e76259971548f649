// The backend's state in one SQLite file: accounts, bearer and reset tokens,
// each account's notification inbox, connection records and profile photos.
// Everything runs on the server's one thread.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <optional>

#include "account_record.h"

namespace tirn::devbackend {

enum class TokenKind { Bearer, PasswordReset };

struct Notification {
    qint64 id = 0;
    QString title;
    QString body;
    QString imageUrl;
    QString actionUrl;
    bool isRead = false;
    QDateTime createdAt;
};

struct ConnectionRecord {
    qint64 id = 0;
    qint64 accountId = 0;
    std::optional<qint64> serverId;
    QString platform;
    QString deviceId;
    QString deviceName;
    QString countryName;
    QString peerAddress;
    QDateTime connectedAt;
    QDateTime disconnectedAt;  // invalid while the connection is open
};

struct Avatar {
    QByteArray contentType;
    QByteArray bytes;
};

class Storage {
  public:
    Storage();
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // Opens or creates the file and its tables; false with `error` set on failure.
    bool open(const QString& file, QString* error);

    std::optional<Account> accountById(qint64 id);
    // By user name, or by e-mail address when `login` holds an "@".
    std::optional<Account> accountByLogin(const QString& login);
    bool usernameTaken(const QString& username);
    bool emailTaken(const QString& email);
    // Inserts the account (its id is ignored) and gives the new id, 0 on failure.
    qint64 createAccount(const Account& account);
    // Writes every field of the account back and stamps updated_at.
    bool saveAccount(Account& account);
    // Removes the account with its tokens, inbox, connections and photo.
    bool deleteAccount(qint64 id);

    // A new token of that kind; `lifetimeSeconds` 0 means it does not expire.
    QString issueToken(qint64 accountId, TokenKind kind, int lifetimeSeconds = 0);
    std::optional<qint64> tokenOwner(const QString& token, TokenKind kind);
    void revokeToken(const QString& token);
    void revokeTokens(qint64 accountId, TokenKind kind);

    qint64 addNotification(qint64 accountId, const QString& title, const QString& body,
                           const QString& actionUrl = {});
    // Newest first. With `onlyNew`, just those not handed out before, and
    // they count as handed out from now on.
    QList<Notification> notifications(qint64 accountId, bool onlyNew, int limit);
    int unreadCount(qint64 accountId);
    bool markRead(qint64 accountId, qint64 notificationId);
    void markAllRead(qint64 accountId);

    qint64 openConnection(const ConnectionRecord& record);
    // Closes the account's connection with that id; false when there is none.
    bool closeConnection(qint64 accountId, qint64 connectionId);
    // The account's newest open connection from that device.
    std::optional<qint64> latestOpenConnection(qint64 accountId, const QString& deviceId);
    QList<ConnectionRecord> connections();

    void saveAvatar(qint64 accountId, const Avatar& avatar);
    std::optional<Avatar> avatar(qint64 accountId);

  private:
    bool exec(const QString& sql);
    QSqlDatabase db_;
    QString connectionName_;
};

}  // namespace tirn::devbackend
