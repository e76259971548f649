/*
 * Keeps accounts, tokens, notifications, connections and avatars in one SQLite database. open has
 * to succeed first; it sets up db_, which the other methods share through short-lived queries with
 * bound values. Failed statements are logged, and the caller sees false, 0, an empty result or
 * nullopt, or nothing at all from a void method. Tokens are stored only as digests, so the plain
 * text exists just in the value issueToken returns. Rows in the other tables belong to an account
 * and vanish with it.
 */
#include "storage.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QVariant>

#include "secret_hash.h"

namespace tirn::devbackend {

namespace {

// Times are stored as milliseconds since 1970 (UTC).
const char* const kSchema[] = {
    "PRAGMA foreign_keys = ON",
    "CREATE TABLE IF NOT EXISTS accounts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " username TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    " email TEXT COLLATE NOCASE,"
    " name TEXT, display_name TEXT, phone TEXT, device_id TEXT, login_mode TEXT,"
    " password_hash TEXT NOT NULL, recovery_phrase_hash TEXT,"
    " pin_hash TEXT, duress_pin_hash TEXT,"
    " pin_enabled INTEGER NOT NULL DEFAULT 0, duress_pin_enabled INTEGER NOT NULL DEFAULT 0,"
    " totp_secret TEXT, totp_pending_secret TEXT, totp_enabled INTEGER NOT NULL DEFAULT 0,"
    " profile_image TEXT,"
    " created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS tokens ("
    " digest TEXT PRIMARY KEY,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " kind INTEGER NOT NULL, expires_at INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS notifications ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " title TEXT, body TEXT, image_url TEXT, action_url TEXT,"
    " is_read INTEGER NOT NULL DEFAULT 0, delivered INTEGER NOT NULL DEFAULT 0,"
    " created_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS connections ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,"
    " server_id INTEGER, platform TEXT, device_id TEXT, device_name TEXT, country_name TEXT,"
    " peer_address TEXT, connected_at INTEGER NOT NULL, disconnected_at INTEGER)",
    "CREATE TABLE IF NOT EXISTS avatars ("
    " account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,"
    " content_type TEXT NOT NULL, bytes BLOB NOT NULL)",
};

// accountFrom reads these columns by position, so a column added, removed or moved here needs the
// same change there.
const char* const kAccountColumns =
    "id, username, email, name, display_name, phone, device_id, login_mode, password_hash,"
    " recovery_phrase_hash, pin_hash, duress_pin_hash, pin_enabled, duress_pin_enabled,"
    " totp_secret, totp_pending_secret, totp_enabled, profile_image, created_at, updated_at";

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

QDateTime timeOf(const QVariant& v) {
    // NULL becomes an invalid QDateTime. Without this test it would read as 0, which is a real
    // time, the start of 1970.
    if (v.isNull()) return {};
    return QDateTime::fromMSecsSinceEpoch(v.toLongLong(), Qt::UTC);
}

// Stores an empty text as NULL. Reading NULL back with toString gives an empty text again, so
// callers see no difference, but SQL comparisons do; see latestOpenConnection.
QVariant textOrNull(const QString& s) {
    return s.isEmpty() ? QVariant() : QVariant(s);
}

// Expects a query already placed on a row by next() and selected with kAccountColumns. The counter
// i walks through the columns in that order, so these lines cannot be reordered on their own.
Account accountFrom(const QSqlQuery& q) {
    Account a;
    int i = 0;
    a.id = q.value(i++).toLongLong();
    a.username = q.value(i++).toString();
    a.email = q.value(i++).toString();
    a.name = q.value(i++).toString();
    a.displayName = q.value(i++).toString();
    a.phone = q.value(i++).toString();
    a.deviceId = q.value(i++).toString();
    a.loginMode = q.value(i++).toString();
    a.passwordHash = q.value(i++).toString();
    a.recoveryPhraseHash = q.value(i++).toString();
    a.pinHash = q.value(i++).toString();
    a.duressPinHash = q.value(i++).toString();
    a.pinEnabled = q.value(i++).toBool();
    a.duressPinEnabled = q.value(i++).toBool();
    a.totpSecret = q.value(i++).toString();
    a.totpPendingSecret = q.value(i++).toString();
    a.totpEnabled = q.value(i++).toBool();
    a.profileImage = q.value(i++).toString();
    a.createdAt = timeOf(q.value(i++));
    a.updatedAt = timeOf(q.value(i++));
    return a;
}

// Executes a prepared query and logs a failure, so callers need only test the result.
bool run(QSqlQuery& q) {
    if (q.exec()) return true;
    qWarning("[devbackend] SQL error: %s", qPrintable(q.lastError().text()));
    return false;
}

}  // namespace

// Qt keeps connections in a table by name, and adding one under a name already in use replaces the
// old one. A fresh UUID lets several Storage objects exist side by side.
Storage::Storage() : connectionName_(QUuid::createUuid().toString()) {}

Storage::~Storage() {
    // Without a call to open no connection was ever registered, so there is nothing to take down.
    if (!db_.isValid()) return;
    db_.close();
    // The member must let go of the connection before removeDatabase, which otherwise warns that
    // it is still in use.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connectionName_);
}

bool Storage::open(const QString& file, QString* error) {
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    db_.setDatabaseName(file);
    if (!db_.open()) {
        *error = db_.lastError().text();
        return false;
    }
    for (const char* statement : kSchema) {
        if (!exec(QString::fromLatin1(statement))) {
            *error = QStringLiteral("cannot create the tables in %1").arg(file);
            return false;
        }
    }
    return true;
}

bool Storage::exec(const QString& sql) {
    QSqlQuery q(db_);
    if (q.exec(sql)) return true;
    qWarning("[devbackend] SQL error: %s", qPrintable(q.lastError().text()));
    return false;
}

std::optional<Account> Storage::accountById(qint64 id) {
    QSqlQuery q(db_);
    // Only the fixed column list is pasted into the SQL text; the id is bound.
    q.prepare(QStringLiteral("SELECT %1 FROM accounts WHERE id = ?").arg(kAccountColumns));
    q.addBindValue(id);
    if (!run(q) || !q.next()) return std::nullopt;
    return accountFrom(q);
}

std::optional<Account> Storage::accountByLogin(const QString& login) {
    QSqlQuery q(db_);
    // An "@" anywhere sends the lookup to the email column, so a username containing one would not
    // be found by this method. Both columns are NOCASE: "Anna" finds "anna", though SQLite folds
    // only ASCII letters this way.
    const char* column = login.contains(u'@') ? "email" : "username";
    q.prepare(QStringLiteral("SELECT %1 FROM accounts WHERE %2 = ?").arg(kAccountColumns, column));
    q.addBindValue(login);
    if (!run(q) || !q.next()) return std::nullopt;
    return accountFrom(q);
}

// Ignores ASCII case through the column's collation, just as its UNIQUE constraint does. A failed
// query also gives false.
bool Storage::usernameTaken(const QString& username) {
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("SELECT 1 FROM accounts WHERE username = ?"));
    q.addBindValue(username);
    return run(q) && q.next();
}

// Unlike username, the email column has no UNIQUE constraint, so an INSERT or UPDATE would not
// refuse a duplicate; this query is how to notice one beforehand.
bool Storage::emailTaken(const QString& email) {
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("SELECT 1 FROM accounts WHERE email = ?"));
    q.addBindValue(email);
    return run(q) && q.next();
}

// Writes only the fields named in the INSERT. PIN, two-factor and picture fields of the argument
// are ignored and start out as NULL or 0. The new id is returned, not put into the argument, and
// both times are taken from the clock. A failure such as a duplicate username gives 0, which
// AUTOINCREMENT does not hand out.
qint64 Storage::createAccount(const Account& a) {
    QSqlQuery q(db_);
    q.prepare(QStringLiteral(
        "INSERT INTO accounts (username, email, name, display_name, phone, device_id, login_mode,"
        " password_hash, recovery_phrase_hash, created_at, updated_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // Values are bound by position, so this list has to follow the column order of the INSERT
    // above.
    for (const QVariant& v :
         {QVariant(a.username), textOrNull(a.email), textOrNull(a.name), textOrNull(a.displayName),
          textOrNull(a.phone), textOrNull(a.deviceId), QVariant(a.loginMode),
          QVariant(a.passwordHash), textOrNull(a.recoveryPhraseHash), QVariant(nowMs()),
          QVariant(nowMs())})
        q.addBindValue(v);
    if (!run(q)) return 0;
    return q.lastInsertId().toLongLong();
}

// Writes the whole record except username and created_at, which cannot be changed this way. The
// argument must therefore come from a full read of the account: a field left empty erases the
// stored value, and an outdated copy undoes changes made since. updatedAt is set in the caller's
// object even if the write then fails.
bool Storage::saveAccount(Account& a) {
    a.updatedAt = QDateTime::currentDateTimeUtc();
    QSqlQuery q(db_);
    q.prepare(QStringLiteral(
        "UPDATE accounts SET email = ?, name = ?, display_name = ?, phone = ?, device_id = ?,"
        " login_mode = ?, password_hash = ?, recovery_phrase_hash = ?, pin_hash = ?,"
        " duress_pin_hash = ?, pin_enabled = ?, duress_pin_enabled = ?, totp_secret = ?,"
        " totp_pending_secret = ?, totp_enabled = ?, profile_image = ?, updated_at = ?"
        " WHERE id = ?"));
    for (const QVariant& v :
         {textOrNull(a.email), textOrNull(a.name), textOrNull(a.displayName), textOrNull(a.phone),
          textOrNull(a.deviceId), QVariant(a.loginMode), QVariant(a.passwordHash),
          textOrNull(a.recoveryPhraseHash), textOrNull(a.pinHash), textOrNull(a.duressPinHash),
          QVariant(a.pinEnabled ? 1 : 0), QVariant(a.duressPinEnabled ? 1 : 0),
          textOrNull(a.totpSecret), textOrNull(a.totpPendingSecret),
          QVariant(a.totpEnabled ? 1 : 0), textOrNull(a.profileImage),
          QVariant(a.updatedAt.toMSecsSinceEpoch()), QVariant(a.id)})
        q.addBindValue(v);
    // An id that no longer exists is no SQL error but affects 0 rows, so it is reported as false
    // as well.
    return run(q) && q.numRowsAffected() == 1;
}

// The account's tokens, notifications, connections and avatar go too, through ON DELETE CASCADE.
bool Storage::deleteAccount(qint64 id) {
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("DELETE FROM accounts WHERE id = ?"));
    q.addBindValue(id);
    return run(q) && q.numRowsAffected() == 1;
}

QString Storage::issueToken(qint64 accountId, TokenKind kind, int lifetimeSeconds) {
    const QString token = newToken();
    QSqlQuery q(db_);
    q.prepare(QStringLiteral(
        "INSERT INTO tokens (digest, account_id, kind, expires_at) VALUES (?, ?, ?, ?)"));
    // The digest goes into the table, so the token cannot be read back later and the return value
    // is the only chance to pass it on.
    q.addBindValue(tokenDigest(token));
    q.addBindValue(accountId);
    q.addBindValue(static_cast<int>(kind));
    // A lifetime of 0 or less stores 0, which tokenOwner takes as no expiry. Otherwise 900 seconds
    // become now plus 900000 ms; the product is taken in 64 bits because an int would overflow
    // beyond 2147483 seconds.
    q.addBindValue(lifetimeSeconds > 0 ? nowMs() + qint64(lifetimeSeconds) * 1000 : 0);
    return run(q) ? token : QString();
}

// Gives the account only if the token is known, of the requested kind and not expired. The kind
// test keeps a password reset token from being used as a bearer token. A token is already invalid
// in the very millisecond of its expiry; its row is not deleted here.
std::optional<qint64> Storage::tokenOwner(const QString& token, TokenKind kind) {
    if (token.isEmpty()) return std::nullopt;
    QSqlQuery q(db_);
    q.prepare(
        QStringLiteral("SELECT account_id FROM tokens WHERE digest = ? AND kind = ?"
                       " AND (expires_at = 0 OR expires_at > ?)"));
    q.addBindValue(tokenDigest(token));
    q.addBindValue(static_cast<int>(kind));
    q.addBindValue(nowMs());
    if (!run(q) || !q.next()) return std::nullopt;
    return q.value(0).toLongLong();
}

// The digest is the primary key, so at most one row goes, whatever its kind. An unknown token
// deletes nothing and is no error.
void Storage::revokeToken(const QString& token) {
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("DELETE FROM tokens WHERE digest = ?"));
    q.addBindValue(tokenDigest(token));
    run(q);
}

// Tokens of the account's other kinds stay valid.
void Storage::revokeTokens(qint64 accountId, TokenKind kind) {
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("DELETE FROM tokens WHERE account_id = ? AND kind = ?"));
    q.addBindValue(accountId);
    q.addBindValue(static_cast<int>(kind));
    run(q);
}

qint64 Storage::addNotification(qint64 accountId, const QString& title, const QString& body,
                                const QString& actionUrl) {
    QSqlQuery q(db_);
    q.prepare(
        QStringLiteral("INSERT INTO notifications (account_id, title, body, action_url, created_at)"
                       " VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(accountId);
    q.addBindValue(title);
    q.addBindValue(body);
    q.addBindValue(textOrNull(actionUrl));
    q.addBindValue(nowMs());
    if (!run(q)) return 0;
    return q.lastInsertId().toLongLong();
}

// Newest first, at most `limit` entries. With onlyNew, entries already delivered are skipped and
// the returned ones are then marked, so the next such call does not repeat them.
QList<Notification> Storage::notifications(qint64 accountId, bool onlyNew, int limit) {
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("SELECT id, title, body, image_url, action_url, is_read, created_at"
                             " FROM notifications WHERE account_id = ? %1 ORDER BY id DESC LIMIT ?")
                  .arg(onlyNew ? "AND delivered = 0" : ""));
    q.addBindValue(accountId);
    q.addBindValue(limit);
    QList<Notification> list;
    if (!run(q)) return list;
    while (q.next()) {
        list.append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                     q.value(3).toString(), q.value(4).toString(), q.value(5).toBool(),
                     timeOf(q.value(6))});
    }
    // Only the rows in the list are marked, not all that were waiting. With 30 undelivered and a
    // limit of 20, the newest 20 go out now and the other 10 on the next call. is_read is left
    // alone, and a row whose update fails is delivered again.
    if (onlyNew) {
        for (const Notification& n : list) {
            QSqlQuery mark(db_);
            mark.prepare(QStringLiteral("UPDATE notifications SET delivered = 1 WHERE id = ?"));
            mark.addBindValue(n.id);
            run(mark);
        }
    }
    return list;
}

// A failed query also counts as 0.
int Storage::unreadCount(qint64 accountId) {
    QSqlQuery q(db_);
    q.prepare(
        QStringLiteral("SELECT COUNT(*) FROM notifications WHERE account_id = ? AND is_read = 0"));
    q.addBindValue(accountId);
    if (!run(q) || !q.next()) return 0;
    return q.value(0).toInt();
}

// The account is part of the condition, so an id that belongs to someone else changes nothing and
// gives false. Setting delivered as well keeps a read entry from turning up later as new. Marking
// an entry twice still gives true, since SQLite counts matched rows even when their values stay
// the same.
bool Storage::markRead(qint64 accountId, qint64 notificationId) {
    QSqlQuery q(db_);
    q.prepare(QStringLiteral(
        "UPDATE notifications SET is_read = 1, delivered = 1 WHERE id = ? AND account_id = ?"));
    q.addBindValue(notificationId);
    q.addBindValue(accountId);
    return run(q) && q.numRowsAffected() == 1;
}

void Storage::markAllRead(qint64 accountId) {
    QSqlQuery q(db_);
    q.prepare(
        QStringLiteral("UPDATE notifications SET is_read = 1, delivered = 1 WHERE account_id = ?"));
    q.addBindValue(accountId);
    run(q);
}

// The start time is the clock's, not the record's connectedAt, and disconnected_at is left NULL,
// which marks the connection as open.
qint64 Storage::openConnection(const ConnectionRecord& r) {
    QSqlQuery q(db_);
    q.prepare(QStringLiteral(
        "INSERT INTO connections (account_id, server_id, platform, device_id, device_name,"
        " country_name, peer_address, connected_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    q.addBindValue(r.accountId);
    // A missing server is stored as NULL, so connections() can tell it from an id of 0.
    q.addBindValue(r.serverId ? QVariant(*r.serverId) : QVariant());
    q.addBindValue(textOrNull(r.platform));
    q.addBindValue(textOrNull(r.deviceId));
    q.addBindValue(textOrNull(r.deviceName));
    q.addBindValue(textOrNull(r.countryName));
    q.addBindValue(textOrNull(r.peerAddress));
    q.addBindValue(nowMs());
    if (!run(q)) return 0;
    return q.lastInsertId().toLongLong();
}

// Closes a connection once. The IS NULL condition makes a second call return false and keeps the
// first end time, and a connection of another account is not touched.
bool Storage::closeConnection(qint64 accountId, qint64 connectionId) {
    QSqlQuery q(db_);
    q.prepare(
        QStringLiteral("UPDATE connections SET disconnected_at = ?"
                       " WHERE id = ? AND account_id = ? AND disconnected_at IS NULL"));
    q.addBindValue(nowMs());
    q.addBindValue(connectionId);
    q.addBindValue(accountId);
    return run(q) && q.numRowsAffected() == 1;
}

std::optional<qint64> Storage::latestOpenConnection(qint64 accountId, const QString& deviceId) {
    QSqlQuery q(db_);
    // IS is used because "= NULL" is never true in SQL. An empty deviceId is bound as NULL and so
    // finds connections that were stored without a device. The highest id is the one opened last.
    q.prepare(
        QStringLiteral("SELECT id FROM connections WHERE account_id = ? AND device_id IS ?"
                       " AND disconnected_at IS NULL ORDER BY id DESC LIMIT 1"));
    q.addBindValue(accountId);
    q.addBindValue(textOrNull(deviceId));
    if (!run(q) || !q.next()) return std::nullopt;
    return q.value(0).toLongLong();
}

// Lists the connections of all accounts, oldest first, open and closed alike.
QList<ConnectionRecord> Storage::connections() {
    QSqlQuery q(db_);
    q.prepare(QStringLiteral(
        "SELECT id, account_id, server_id, platform, device_id, device_name, country_name,"
        " peer_address, connected_at, disconnected_at FROM connections ORDER BY id"));
    QList<ConnectionRecord> list;
    if (!run(q)) return list;
    while (q.next()) {
        ConnectionRecord r;
        r.id = q.value(0).toLongLong();
        r.accountId = q.value(1).toLongLong();
        if (!q.value(2).isNull()) r.serverId = q.value(2).toLongLong();
        r.platform = q.value(3).toString();
        r.deviceId = q.value(4).toString();
        r.deviceName = q.value(5).toString();
        r.countryName = q.value(6).toString();
        r.peerAddress = q.value(7).toString();
        r.connectedAt = timeOf(q.value(8));
        // Stays an invalid QDateTime while the connection is still open.
        r.disconnectedAt = timeOf(q.value(9));
        list << r;
    }
    return list;
}

// account_id is the primary key of avatars, so REPLACE swaps the old picture for the new one and
// an account has at most one. An unknown account breaks the foreign key, which is logged but not
// reported to the caller.
void Storage::saveAvatar(qint64 accountId, const Avatar& avatar) {
    QSqlQuery q(db_);
    q.prepare(QStringLiteral(
        "INSERT OR REPLACE INTO avatars (account_id, content_type, bytes) VALUES (?, ?, ?)"));
    q.addBindValue(accountId);
    q.addBindValue(QString::fromLatin1(avatar.contentType));
    q.addBindValue(avatar.bytes);
    run(q);
}

std::optional<Avatar> Storage::avatar(qint64 accountId) {
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("SELECT content_type, bytes FROM avatars WHERE account_id = ?"));
    q.addBindValue(accountId);
    if (!run(q) || !q.next()) return std::nullopt;
    // The content type was stored as text from Latin-1 bytes, so toLatin1 restores the same bytes.
    return Avatar{q.value(0).toString().toLatin1(), q.value(1).toByteArray()};
}

}  // namespace tirn::devbackend
