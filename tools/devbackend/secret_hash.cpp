/*
 * Turns secrets into text fit for storing and checks later input against it. hashSecret draws a
 * fresh salt, runs PBKDF2 and joins scheme, count, salt and digest with "$"; secretMatches splits
 * that text and repeats the derivation with the salt and count found in it, so texts made before a
 * change of kIterations still verify. Tokens take a shorter path, random bytes out and one
 * unsalted hash for lookup.
 */
#include "secret_hash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace tirn::devbackend {

namespace {

// Enough to make a stolen database costly to search, small enough that a
// test run that registers a dozen accounts under the sanitizers stays quick.
constexpr int kIterations = 20000;
constexpr int kSaltBytes = 16;
constexpr int kDigestBytes = 32;
const QLatin1StringView kScheme("pbkdf2-sha256");

QByteArray randomBytes(int count) {
    QByteArray bytes(count, '\0');
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

QByteArray derive(const QString& secret, const QByteArray& salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, secret.toUtf8(), salt,
                                              iterations, kDigestBytes);
}

}  // namespace

QString hashSecret(const QString& secret) {
    const QByteArray salt = randomBytes(kSaltBytes);
    return QStringList{kScheme, QString::number(kIterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(derive(secret, salt, kIterations).toBase64())}
        .join(u'$');
}

bool secretMatches(const QString& secret, const QString& stored) {
    const QStringList parts = stored.split(u'$');
    // Base64 has no "$", so a text made by hashSecret splits into exactly four parts.
    if (parts.size() != 4 || parts[0] != kScheme) return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations <= 0) return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    return constantTimeEquals(derive(secret, salt, iterations), expected);
}

// 32 bytes make 44 base64 characters, 43 once the "=" is dropped.
QString newToken() {
    return QString::fromLatin1(
        randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString tokenDigest(const QString& token) {
    return QString::fromLatin1(
        QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    // Differences are gathered with OR instead of returning at the first one, which would let the
    // running time show how many leading bytes agree.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace tirn::devbackend
