// Sign-in, registration, password change, the current user, sign-out,
// revealing the user name and deleting the account.
#include <QJsonObject>
#include <QRegularExpression>

#include "account_setup.h"
#include "field_check.h"
#include "handlers.h"
#include "secret_hash.h"

namespace tirn::devbackend {

namespace {

// Password change, password verification and account deletion all count under this key, so wrong
// entries in one use up the attempts of the others. It is built from the id and not from typed
// text. login runs before any account is known and uses a "login:" key instead.
QString limiterKey(const Account& a) {
    return QStringLiteral("account:%1").arg(a.id);
}

// Last step shared by login and registerAccount: it issues a bearer token for the stored account
// and builds the reply around userJson. The account must already have its id from the store. Only
// registerAccount passes a recovery phrase, so a login reply has no such member.
Reply signedIn(BackendState& s, const Account& a, const QString& message,
               const QString& recoveryPhrase = {}) {
    const QString token = s.storage.issueToken(a.id, TokenKind::Bearer);
    // An empty token counts as failure, so no success reply leaves with a blank access_token.
    if (token.isEmpty()) return error(500, QStringLiteral("Could not start a session."));
    QJsonObject data{{"user", userJson(a)}, {"access_token", token}, {"token_type", "Bearer"}};
    if (!recoveryPhrase.isEmpty()) data.insert("recovery_phrase", recoveryPhrase);
    return success(message, data);
}

}  // namespace

Reply login(BackendState& s, const Call& c) {
    FieldCheck f(c.json);
    const QString username = f.required(QStringLiteral("username")).trimmed();
    const QString password = f.required(QStringLiteral("password"));
    const QString deviceId = f.optional(QStringLiteral("device_id"));
    if (!f.ok()) return f.reply();

    // Lower-casing makes "Demo" and "demo" share one count. The key comes from the typed name, so
    // names without an account are counted too.
    const QString key = QStringLiteral("login:") + username.toLower();
    // Comes before the lookup and the hash comparison: while the name is blocked, even the right
    // password is refused.
    if (s.passwordChecks.blocked(key)) return tooManyAttempts();
    std::optional<Account> account = s.storage.accountByLogin(username);
    // An unknown name and a wrong password take the same branch, with the same count and the same
    // text, so the reply does not tell which of the two was wrong.
    if (!account || !secretMatches(password, account->passwordHash)) {
        s.passwordChecks.recordFailure(key);
        return refused(401, QStringLiteral("Invalid username or password."));
    }
    s.passwordChecks.reset(key);
    // A request without a device id keeps the stored one, and an unchanged id costs no write.
    if (!deviceId.isEmpty() && deviceId != account->deviceId) {
        account->deviceId = deviceId;
        s.storage.saveAccount(*account);
    }
    return signedIn(s, *account, QStringLiteral("Login successful."));
}

Reply registerAccount(BackendState& s, const Call& c) {
    static const QRegularExpression usernamePattern(QStringLiteral("^[A-Za-z0-9_.-]{3,32}$"));
    static const QRegularExpression emailPattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    FieldCheck f(c.json);
    Account draft;
    draft.email = f.optional(QStringLiteral("email")).trimmed();
    // Registration asks for no confirmation field; changePassword passes true and does.
    const QString password = f.newPassword(false);
    draft.deviceId = f.optional(QStringLiteral("device_id"));
    draft.displayName = f.required(QStringLiteral("display_name")).trimmed();
    draft.username = f.required(QStringLiteral("username")).trimmed();
    draft.name = f.optional(QStringLiteral("name")).trimmed();
    draft.phone = f.optional(QStringLiteral("phone")).trimmed();
    const QString firstName = f.optional(QStringLiteral("first_name")).trimmed();
    const QString lastName = f.optional(QStringLiteral("last_name")).trimmed();
    if (!draft.email.isEmpty() && !emailPattern.match(draft.email).hasMatch())
        f.fail(QStringLiteral("email"), QStringLiteral("The email must be a valid email address."));
    // A name that already failed as missing or of the wrong type gets no second message about its
    // form.
    if (!f.failed(QStringLiteral("username")) && !usernamePattern.match(draft.username).hasMatch())
        f.fail(QStringLiteral("username"),
               QStringLiteral("The username must be 3 to 32 letters, digits, dots, dashes or "
                              "underscores."));
    if (!f.ok()) return f.reply();

    // Taken names are looked up only once all fields are well formed, and they answer 409 instead
    // of joining the field messages.
    if (s.storage.usernameTaken(draft.username))
        return error(409, QStringLiteral("The username has already been taken."));
    if (!draft.email.isEmpty() && s.storage.emailTaken(draft.email))
        return error(409, QStringLiteral("The email has already been taken."));
    // The full name falls back in steps: the given name, then first and last name, then the
    // display name, which is required and so not blank here. Trimming removes the joining space
    // when a part is missing: "" and "Lee" give "Lee", and two empty parts give "".
    if (draft.name.isEmpty()) draft.name = (firstName + u' ' + lastName).trimmed();
    if (draft.name.isEmpty()) draft.name = draft.displayName;

    const std::optional<NewAccount> created = createAccount(s.storage, draft, password);
    if (!created) return error(500, QStringLiteral("The account could not be created."));
    return signedIn(s, created->account, QStringLiteral("Registration successful."),
                    created->recoveryPhrase);
}

Reply changePassword(BackendState& s, const Call& c) {
    // A copy, because the call is const and the new hash is set on the record before it is saved.
    Account account = *c.account;
    FieldCheck f(c.json);
    const QString oldPassword = f.required(QStringLiteral("old_password"));
    const QString password = f.newPassword(true);
    // Malformed input returns before the limiter is touched, so a missing field does not use up an
    // attempt.
    if (!f.ok()) return f.reply();
    if (s.passwordChecks.blocked(limiterKey(account))) return tooManyAttempts();
    if (!secretMatches(oldPassword, account.passwordHash)) {
        s.passwordChecks.recordFailure(limiterKey(account));
        // A wrong old password is reported as a message on its field, in the same form as a failed
        // field check.
        f.fail(QStringLiteral("old_password"),
               QStringLiteral("The current password is incorrect."));
        return f.reply();
    }
    account.passwordHash = hashSecret(password);
    if (!s.storage.saveAccount(account))
        return error(500, QStringLiteral("The password could not be changed."));
    return success(QStringLiteral("Password changed successfully."));
}

Reply currentUser(BackendState&, const Call& c) {
    return success(QStringLiteral("User retrieved."), userJson(*c.account));
}

Reply logout(BackendState& s, const Call& c) {
    // Only the token that came with this call is handed over for revoking, not the account's other
    // tokens.
    s.storage.revokeToken(c.bearerToken);
    return success(QStringLiteral("Logged out."));
}

Reply verifyPassword(BackendState& s, const Call& c) {
    const Account& account = *c.account;
    FieldCheck f(c.json);
    const QString password = f.required(QStringLiteral("password"));
    if (!f.ok()) return f.reply();
    if (s.passwordChecks.blocked(limiterKey(account))) return tooManyAttempts();
    if (!secretMatches(password, account.passwordHash)) {
        s.passwordChecks.recordFailure(limiterKey(account));
        f.fail(QStringLiteral("password"), QStringLiteral("The password is incorrect."));
        return f.reply();
    }
    return success(QStringLiteral("Password verified."),
                   QJsonObject{{"username", account.username}});
}

// With "duress_pin" the duress PIN decides, otherwise the account password.
Reply deleteAccount(BackendState& s, const Call& c) {
    const Account& account = *c.account;
    FieldCheck f(c.json);
    // A missing, null or empty "duress_pin" selects the password. One that is not a string also
    // reads as empty here, but it leaves an error behind, so the request ends at the ok() check
    // below.
    const bool byDuressPin = !f.optional(QStringLiteral("duress_pin")).isEmpty();
    const QString field = byDuressPin ? QStringLiteral("duress_pin") : QStringLiteral("password");
    // A PIN must be exactly six digits: "12345" fails here, before any comparison and without
    // counting as an attempt.
    const QString secret = byDuressPin ? f.digits(field, 6) : f.required(field);
    if (!f.ok()) return f.reply();
    if (s.passwordChecks.blocked(limiterKey(account))) return tooManyAttempts();
    const QString& stored = byDuressPin ? account.duressPinHash : account.passwordHash;
    if (!secretMatches(secret, stored)) {
        s.passwordChecks.recordFailure(limiterKey(account));
        f.fail(field, byDuressPin ? QStringLiteral("The duress PIN is incorrect.")
                                  : QStringLiteral("The password is incorrect."));
        return f.reply();
    }
    if (!s.storage.deleteAccount(account.id))
        return error(500, QStringLiteral("The account could not be deleted."));
    return success(QStringLiteral("Account deleted."));
}

}  // namespace tirn::devbackend
