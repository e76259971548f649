// Creating an account (registration and the demo account) and the user
// object the backend hands out for it.
#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

#include "account_record.h"
#include "storage.h"

namespace tirn::devbackend {

struct NewAccount {
    Account account;
    QString recoveryPhrase;  // shown to the user once, stored only as a digest
};

// Hashes the password, draws a recovery phrase, stores the account and puts
// the welcome messages into its inbox. nullopt when the store refused it.
std::optional<NewAccount> createAccount(Storage& storage, Account draft, const QString& password);

// The "user" object of replies. It carries no user name: the app shows that
// only after the password was entered again (api/user/verify-password).
QJsonObject userJson(const Account& account);

// ISO-8601 in UTC with milliseconds, or null for an invalid time.
QJsonValue timeJson(const QDateTime& t);

}  // namespace tirn::devbackend
