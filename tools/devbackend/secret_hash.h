// Stored forms of secrets. Passwords, PINs and recovery phrases are kept as
// salted PBKDF2-HMAC-SHA256 digests; bearer and reset tokens are long random
// values, so a plain SHA-256 of them is enough to look them up without
// keeping the token itself.
#pragma once

#include <QByteArray>
#include <QString>

namespace tirn::devbackend {

// "pbkdf2-sha256$ITERATIONS$SALT$DIGEST" (salt and digest in base64).
QString hashSecret(const QString& secret);
// False for a wrong secret and for a stored text of any other form.
bool secretMatches(const QString& secret, const QString& stored);

// A fresh random token: 32 random bytes, base64url without padding.
QString newToken();
// Lower-case hex SHA-256 of the token's UTF-8 bytes.
QString tokenDigest(const QString& token);

// Compares in time that depends only on the lengths.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

}  // namespace tirn::devbackend
