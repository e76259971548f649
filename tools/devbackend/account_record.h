// One account as the store keeps it. Secrets are only ever held as the
// digests of secret_hash.h, except the two-factor secret, which the backend
// needs in clear to compute codes.
#pragma once

#include <QDateTime>
#include <QString>

namespace tirn::devbackend {

struct Account {
    qint64 id = 0;
    QString username;
    QString email;
    QString name;
    QString displayName;
    QString phone;
    QString deviceId;
    QString loginMode = QStringLiteral("username");
    QString passwordHash;
    QString recoveryPhraseHash;
    QString pinHash;
    QString duressPinHash;
    bool pinEnabled = false;
    bool duressPinEnabled = false;
    QString totpSecret;         // base32; set once a code confirmed it
    QString totpPendingSecret;  // base32; handed out by setup, not yet confirmed
    bool totpEnabled = false;
    QString profileImage;  // path under the base address, empty when none
    QDateTime createdAt;
    QDateTime updatedAt;

    bool hasTwoFactor() const { return !totpSecret.isEmpty(); }
};

}  // namespace tirn::devbackend
