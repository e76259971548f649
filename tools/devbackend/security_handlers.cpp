// PIN and duress PIN, two-factor authentication, and the password reset by
// recovery phrase.
#include <QDateTime>
#include <QJsonObject>
#include <QRandomGenerator>

#include "field_check.h"
#include "handlers.h"
#include "recovery_phrase.h"
#include "secret_hash.h"
#include "totp.h"

namespace tirn::devbackend {

namespace {

constexpr int kPinDigits = 6;
constexpr int kTotpSecretBytes = 20;
// 900 seconds, handed to issueToken, which turns them into an expiry time.
constexpr int kResetTokenSeconds = 15 * 60;
const QString kIssuer = QStringLiteral("TirnVPN");

// pinVerify and pinChange count failures under this same key, so wrong guesses in either one add
// up towards the same block.
QString pinKey(const Account& a) {
    return QStringLiteral("pin:%1").arg(a.id);
}

// An empty stored text means the secret was never set, and nothing matches it.
bool matches(const QString& secret, const QString& stored) {
    return !stored.isEmpty() && secretMatches(secret, stored);
}

qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

// The empty test keeps an account without a pending or confirmed secret from passing, whatever
// base32Decode makes of an empty text. A secret that does not decode is refused too.
bool codeAccepted(const QString& secretBase32, const QString& code) {
    const std::optional<QByteArray> key = base32Decode(secretBase32);
    return key && !secretBase32.isEmpty() && totpAccepts(*key, code, now());
}

// Common ending of the handlers that change an account. They edit their own copy, so nothing lasts
// until saveAccount succeeds, and a failed write is answered with 500 instead of the success
// message.
Reply saved(BackendState& s, Account& account, const QString& message) {
    if (!s.storage.saveAccount(account))
        return error(500, QStringLiteral("The change could not be saved."));
    return success(message);
}

}  // namespace

Reply pinSet(BackendState& s, const Call& c) {
    Account account = *c.account;
    FieldCheck f(c.json);
    const QString pin = f.digits(QStringLiteral("pin"), kPinDigits);
    // The digits are tested against the stored hash because two hashes of the same PIN differ by
    // their salt and cannot be compared with each other.
    if (f.ok() && matches(pin, account.duressPinHash))
        f.fail(QStringLiteral("pin"), QStringLiteral("The PIN must differ from the duress PIN."));
    if (!f.ok()) return f.reply();
    account.pinHash = hashSecret(pin);
    account.pinEnabled = true;
    return saved(s, account, QStringLiteral("PIN set."));
}

// The duress PIN is checked first, so it wins should both ever be equal.
Reply pinVerify(BackendState& s, const Call& c) {
    const Account& account = *c.account;
    FieldCheck f(c.json);
    const QString pin = f.digits(QStringLiteral("pin"), kPinDigits);
    if (!f.ok()) return f.reply();
    // The stored hashes decide whether there is a PIN to check, not the enabled flags. This reply
    // comes before the attempt counter is touched, so it does not count as a failure.
    if (account.pinHash.isEmpty() && account.duressPinHash.isEmpty()) {
        f.fail(QStringLiteral("pin"), QStringLiteral("No PIN is set for this account."));
        return f.reply();
    }
    // Asked before any comparison, so a blocked account gets the same answer for a right PIN as
    // for a wrong one.
    if (s.passwordChecks.blocked(pinKey(account))) return tooManyAttempts();
    for (const bool duress : {true, false}) {
        if (matches(pin, duress ? account.duressPinHash : account.pinHash)) {
            s.passwordChecks.reset(pinKey(account));
            // The message is the same for both PINs; only is_duress tells the client which one was
            // entered.
            return success(QStringLiteral("PIN verified."), QJsonObject{{"is_duress", duress}});
        }
    }
    // Reached after both hashes were tried, yet one request counts as one failure.
    s.passwordChecks.recordFailure(pinKey(account));
    f.fail(QStringLiteral("pin"), QStringLiteral("Incorrect PIN."));
    return f.reply();
}

Reply pinSetDuress(BackendState& s, const Call& c) {
    Account account = *c.account;
    FieldCheck f(c.json);
    const QString pin = f.digits(QStringLiteral("duress_pin"), kPinDigits);
    // Each later test runs only while the earlier ones passed, so malformed digits are never
    // hashed and a missing PIN is reported by itself.
    if (f.ok() && account.pinHash.isEmpty())
        f.fail(QStringLiteral("duress_pin"), QStringLiteral("Set a PIN before a duress PIN."));
    if (f.ok() && matches(pin, account.pinHash))
        f.fail(QStringLiteral("duress_pin"),
               QStringLiteral("The duress PIN must differ from your PIN."));
    if (!f.ok()) return f.reply();
    account.duressPinHash = hashSecret(pin);
    account.duressPinEnabled = true;
    return saved(s, account, QStringLiteral("Duress PIN set."));
}

Reply pinChange(BackendState& s, const Call& c) {
    Account account = *c.account;
    FieldCheck f(c.json);
    const QString oldPin = f.digits(QStringLiteral("old_pin"), kPinDigits);
    const QString newPin = f.digits(QStringLiteral("new_pin"), kPinDigits);
    // A malformed request is turned away here, before it could be counted as a wrong PIN.
    if (!f.ok()) return f.reply();
    if (s.passwordChecks.blocked(pinKey(account))) return tooManyAttempts();
    // With no PIN set, matches is false for any input, so the request ends here as an incorrect
    // current PIN. The duress comparison sits in the else branch: only a caller who knows the
    // current PIN learns that the new one clashes with the duress PIN, and that clash is not
    // counted as a failure.
    if (!matches(oldPin, account.pinHash)) {
        s.passwordChecks.recordFailure(pinKey(account));
        f.fail(QStringLiteral("old_pin"), QStringLiteral("The current PIN is incorrect."));
    } else if (matches(newPin, account.duressPinHash)) {
        f.fail(QStringLiteral("new_pin"),
               QStringLiteral("The PIN must differ from the duress PIN."));
    }
    if (!f.ok()) return f.reply();
    account.pinHash = hashSecret(newPin);
    return saved(s, account, QStringLiteral("PIN changed."));
}

// A new secret waits as "pending" until a code made from it is verified;
// an earlier confirmed secret keeps working until then.
Reply twoFactorSetup(BackendState& s, const Call& c) {
    Account account = *c.account;
    QByteArray key(kTotpSecretBytes, '\0');
    QRandomGenerator::system()->generate(key.begin(), key.end());
    // Only the pending field changes. Calling setup again replaces an unverified secret, and codes
    // made from the earlier one stop being accepted.
    account.totpPendingSecret = base32Encode(key);
    // The secret is handed out only once it is stored; otherwise the user could scan a code that
    // can never be verified.
    if (!s.storage.saveAccount(account))
        return error(500, QStringLiteral("Two-factor setup could not be saved."));
    return success(
        QStringLiteral("Scan the code with your authenticator app."),
        QJsonObject{
            {"secret", account.totpPendingSecret},
            {"otpauth_url", otpauthUrl(kIssuer, account.username, account.totpPendingSecret)},
            {"account_name", account.username},
        });
}

Reply twoFactorVerify(BackendState& s, const Call& c) {
    Account account = *c.account;
    FieldCheck f(c.json);
    const QString code = f.digits(QStringLiteral("code"), kTotpDigits);
    if (!f.ok()) return f.reply();
    // Either a pending or a confirmed secret is enough to go on, since the code is tried against
    // both below.
    if (account.totpPendingSecret.isEmpty() && !account.hasTwoFactor()) {
        f.fail(QStringLiteral("code"), QStringLiteral("Set up two-factor authentication first."));
        return f.reply();
    }
    // The pending secret is tried first. A match moves it over the confirmed one and turns
    // two-factor on in the same save, so codes from the old secret stop working at that point.
    if (codeAccepted(account.totpPendingSecret, code)) {
        account.totpSecret = account.totpPendingSecret;
        account.totpPendingSecret.clear();
        account.totpEnabled = true;
        return saved(s, account, QStringLiteral("Two-factor authentication is on."));
    }
    // A code from the confirmed secret is only acknowledged; the account is not written and
    // totpEnabled keeps its value.
    if (codeAccepted(account.totpSecret, code)) return success(QStringLiteral("Code verified."));
    f.fail(QStringLiteral("code"), QStringLiteral("The code is invalid or has expired."));
    return f.reply();
}

Reply twoFactorToggle(BackendState& s, const Call& c) {
    Account account = *c.account;
    FieldCheck f(c.json);
    const bool enabled = f.boolean(QStringLiteral("enabled"));
    // Only switching on needs a secret. Switching off leaves totpSecret in place, so it can be
    // switched on again without a new setup.
    if (f.ok() && enabled && !account.hasTwoFactor())
        f.fail(QStringLiteral("enabled"),
               QStringLiteral("Set up two-factor authentication first."));
    if (!f.ok()) return f.reply();
    account.totpEnabled = enabled;
    return saved(s, account,
                 enabled ? QStringLiteral("Two-factor authentication is on.")
                         : QStringLiteral("Two-factor authentication is off."));
}

Reply verifyRecoveryPhrase(BackendState& s, const Call& c) {
    FieldCheck f(c.json);
    const QString username = f.required(QStringLiteral("username")).trimmed();
    const QString phrase = f.required(QStringLiteral("recovery_phrase"));
    if (!f.ok()) return f.reply();
    // Lower-cased because the username column ignores case: "Anna" and "anna" are the same account
    // and must share one count.
    const QString key = QStringLiteral("phrase:") + username.toLower();
    if (s.phraseChecks.blocked(key)) return tooManyAttempts();
    const std::optional<Account> account = s.storage.accountByLogin(username);
    // An unknown name and a wrong phrase are counted and worded alike, so the message does not
    // tell whether the account exists.
    if (!account || !matches(normalizedRecoveryPhrase(phrase), account->recoveryPhraseHash)) {
        s.phraseChecks.recordFailure(key);
        f.fail(QStringLiteral("recovery_phrase"),
               QStringLiteral("The username or recovery phrase is incorrect."));
        return f.reply();
    }
    s.phraseChecks.reset(key);
    // Earlier reset tokens go first, so a newly issued one replaces them instead of adding to
    // them.
    s.storage.revokeTokens(account->id, TokenKind::PasswordReset);
    const QString resetToken =
        s.storage.issueToken(account->id, TokenKind::PasswordReset, kResetTokenSeconds);
    // Tells the client to ask for a code. resetPasswordWithPhrase tests the same condition again
    // and does not rely on the client having heeded it.
    const bool requires2fa = account->hasTwoFactor() && account->totpEnabled;
    return success(QStringLiteral("Recovery phrase verified."),
                   QJsonObject{{"reset_token", resetToken}, {"requires_2fa", requires2fa}});
}

// A successful reset ends every session of the account.
Reply resetPasswordWithPhrase(BackendState& s, const Call& c) {
    FieldCheck f(c.json);
    const QString username = f.required(QStringLiteral("username")).trimmed();
    const QString resetToken = f.required(QStringLiteral("reset_token"));
    const QString password = f.newPassword(true);
    const QString code = f.optional(QStringLiteral("totp_code")).trimmed();
    if (!f.ok()) return f.reply();

    std::optional<Account> account = s.storage.accountByLogin(username);
    // tokenOwner gives nullopt for an unknown or expired token, and nullopt never equals an id, so
    // those cases and a token of another account all end in this branch.
    if (!account || s.storage.tokenOwner(resetToken, TokenKind::PasswordReset) != account->id) {
        f.fail(QStringLiteral("reset_token"),
               QStringLiteral("The reset token is invalid or has expired."));
        return f.reply();
    }
    if (account->hasTwoFactor() && account->totpEnabled) {
        if (code.isEmpty())
            f.fail(QStringLiteral("totp_code"), QStringLiteral("The two-factor code is required."));
        else if (!codeAccepted(account->totpSecret, code))
            f.fail(QStringLiteral("totp_code"),
                   QStringLiteral("The two-factor code is invalid or has expired."));
        // The reset token is still valid after a missing or wrong code, so the caller can send the
        // request again with the same token until it expires.
        if (!f.ok()) return f.reply();
    }
    account->passwordHash = hashSecret(password);
    if (!s.storage.saveAccount(*account))
        return error(500, QStringLiteral("The password could not be reset."));
    // Revoking waits for the save: if that fails, the token still works for another try and the
    // sessions stay open. Once it succeeds, the reset token cannot be used twice.
    s.storage.revokeTokens(account->id, TokenKind::PasswordReset);
    s.storage.revokeTokens(account->id, TokenKind::Bearer);
    return success(QStringLiteral("Password reset successfully."));
}

}  // namespace tirn::devbackend
