/*
 * Computes and checks one-time codes and converts their secrets to and from base32. totpAccepts
 * tries neighbouring time steps through totpCode, which turns a time into a counter for hotpCode,
 * where the HMAC is taken and cut down to digits. The functions keep no state; the caller supplies
 * key and time. Keys are raw bytes, so a base32 secret must go through base32Decode first.
 */
#include "totp.h"

#include <QMessageAuthenticationCode>
#include <QUrl>

namespace tirn::devbackend {

namespace {

constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Inverse of the alphabet: A is 0, Z is 25, 2 is 26 and 7 is 31. The digits 0, 1, 8 and 9 give -1.
int base32Value(QChar c) {
    const char16_t u = c.toUpper().unicode();
    if (u >= 'A' && u <= 'Z') return u - 'A';
    if (u >= '2' && u <= '7') return u - '2' + 26;
    return -1;
}

}  // namespace

QString base32Encode(const QByteArray& bytes) {
    QString out;
    quint32 buffer = 0;
    int bits = 0;
    for (const char byte : bytes) {
        // At most 12 bits are pending here; older ones shift out of the top unused.
        buffer = (buffer << 8) | static_cast<quint8>(byte);
        bits += 8;
        while (bits >= 5) {
            out += QLatin1Char(kBase32Alphabet[(buffer >> (bits - 5)) & 0x1f]);
            bits -= 5;
        }
    }
    // Leftover bits are filled with zeros on the right. The byte 0x66 gives 01100 (M), then 110
    // becomes 11000 (Y): "MY".
    if (bits > 0) out += QLatin1Char(kBase32Alphabet[(buffer << (5 - bits)) & 0x1f]);
    return out;
}

std::optional<QByteArray> base32Decode(QStringView text) {
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    bool padding = false;
    for (const QChar c : text) {
        if (c.isSpace()) continue;
        if (c == u'=') {
            padding = true;
            continue;
        }
        const int value = base32Value(c);
        // After the first "=" only blanks and more "=" may follow.
        if (value < 0 || padding) return std::nullopt;
        buffer = (buffer << 5) | static_cast<quint32>(value);
        bits += 5;
        if (bits >= 8) {
            out += static_cast<char>((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    // Fewer than eight leftover bits are dropped: "MY" gives back 0x66 and loses two zero bits.
    // Empty text gives empty bytes, not nullopt.
    return out;
}

QString hotpCode(const QByteArray& key, quint64 counter, int digits) {
    QByteArray message(8, '\0');
    // Writes the counter big-endian, lowest byte last.
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<char>(counter & 0xff);
        counter >>= 8;
    }
    const QByteArray mac = QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha1);
    // Dynamic truncation: four bytes from the offset the last nibble names.
    const int offset = static_cast<quint8>(mac[mac.size() - 1]) & 0x0f;
    // The offset is at most 15, so the last byte read is 18 of the MAC's 20. The 0x7f mask clears
    // the sign bit.
    const quint32 binary = (static_cast<quint32>(static_cast<quint8>(mac[offset]) & 0x7f) << 24) |
                           (static_cast<quint32>(static_cast<quint8>(mac[offset + 1])) << 16) |
                           (static_cast<quint32>(static_cast<quint8>(mac[offset + 2])) << 8) |
                           static_cast<quint32>(static_cast<quint8>(mac[offset + 3]));
    // Must fit 32 bits, so `digits` may be 9 at most. With 6 digits, 1000042 leaves 42 and prints
    // as "000042".
    quint32 modulus = 1;
    for (int i = 0; i < digits; ++i)
        modulus *= 10;
    return QStringLiteral("%1").arg(binary % modulus, digits, 10, QLatin1Char('0'));
}

QString totpCode(const QByteArray& key, qint64 unixSeconds, int digits) {
    return hotpCode(key, static_cast<quint64>(unixSeconds / kTotpPeriodSeconds), digits);
}

bool totpAccepts(const QByteArray& key, QStringView code, qint64 unixSeconds) {
    if (code.size() != kTotpDigits) return false;
    // At second 100 this tries steps 3, 2 and 4, the current one first.
    for (const qint64 drift : {0, -1, 1}) {
        const qint64 t = unixSeconds + drift * kTotpPeriodSeconds;
        if (t >= 0 && totpCode(key, t) == code) return true;
    }
    return false;
}

// Digits and period come from the constants totpAccepts uses, so the application and the check
// agree.
QString otpauthUrl(const QString& issuer, const QString& account, const QString& secretBase32) {
    const QString issuerText = QString::fromLatin1(QUrl::toPercentEncoding(issuer));
    const QString label = issuerText + u':' + QString::fromLatin1(QUrl::toPercentEncoding(account));
    return QStringLiteral(
               "otpauth://totp/%1?secret=%2&issuer=%3&algorithm=SHA1&digits=%4&period=%5")
        .arg(label, secretBase32, issuerText)
        .arg(kTotpDigits)
        .arg(kTotpPeriodSeconds);
}

}  // namespace tirn::devbackend
