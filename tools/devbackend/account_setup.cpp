/*
 * Turns a draft account into a stored one and shapes accounts as JSON for replies. createAccount
 * hashes the secrets, stores the draft, fills the inbox and reads the record back. Its result is
 * the only place where the plain recovery phrase survives, so the caller must pass it on or it is
 * lost. userJson and timeJson only format and change nothing in the store.
 */
#include "account_setup.h"

#include "recovery_phrase.h"
#include "secret_hash.h"

namespace tirn::devbackend {

namespace {

struct Welcome {
    const char* title;
    const char* body;
    const char* actionUrl;
};

const Welcome kWelcomeMessages[] = {
    {"Welcome to TirnVPN",
     "Your account is ready. Pick a location on the Servers tab and press Connect.", ""},
    {"Protect your account",
     "Set a PIN and turn on two-factor authentication under Account to keep your VPN to "
     "yourself.",
     "pages/faq"},
};

// Lets userJson send null for a text that was never set, so clients need not treat "" as a special
// case.
QJsonValue textOrNull(const QString& s) {
    return s.isEmpty() ? QJsonValue() : QJsonValue(s);
}

}  // namespace

std::optional<NewAccount> createAccount(Storage& storage, Account draft, const QString& password) {
    NewAccount created;
    created.recoveryPhrase = newRecoveryPhrase();
    draft.passwordHash = hashSecret(password);
    // The phrase is hashed in normalized form, so a later check has to normalize the typed phrase
    // the same way before comparing.
    draft.recoveryPhraseHash = hashSecret(normalizedRecoveryPhrase(created.recoveryPhrase));
    const qint64 id = storage.createAccount(draft);
    if (id == 0) return std::nullopt;
    for (const Welcome& w : kWelcomeMessages)
        storage.addNotification(id, QString::fromUtf8(w.title), QString::fromUtf8(w.body),
                                QString::fromUtf8(w.actionUrl));
    // Read back so that the caller gets the record under its new id, as the store holds it; the
    // draft has no id.
    const std::optional<Account> stored = storage.accountById(id);
    if (!stored) return std::nullopt;
    created.account = *stored;
    return created;
}

QJsonValue timeJson(const QDateTime& t) {
    return t.isValid() ? QJsonValue(t.toUTC().toString(Qt::ISODateWithMs)) : QJsonValue();
}

// The has_ members follow from stored secrets, the is_..._enabled members from separate flags, so
// a PIN can exist and be switched off. is_verified is 1 as soon as there is an email.
QJsonObject userJson(const Account& a) {
    return QJsonObject{
        {"id", a.id},
        {"name", textOrNull(a.name.isEmpty() ? a.displayName : a.name)},
        {"display_name", textOrNull(a.displayName)},
        {"email", textOrNull(a.email)},
        {"phone", textOrNull(a.phone)},
        {"is_verified", a.email.isEmpty() ? 0 : 1},
        {"login_mode", a.loginMode},
        {"device_id", textOrNull(a.deviceId)},
        {"profile_image", textOrNull(a.profileImage)},
        {"status", 1},
        {"created_at", timeJson(a.createdAt)},
        {"updated_at", timeJson(a.updatedAt)},
        {"has_pin", !a.pinHash.isEmpty()},
        {"has_duress_pin", !a.duressPinHash.isEmpty()},
        {"is_pin_enabled", a.pinEnabled},
        {"is_duress_pin_enabled", a.duressPinEnabled},
        {"has_2fa", a.hasTwoFactor()},
        {"is_2fa_enabled", a.totpEnabled},
    };
}

}  // namespace tirn::devbackend
