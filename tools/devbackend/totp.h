// Time-based one-time codes for two-factor sign-in: HOTP (RFC 4226) over
// HMAC-SHA1, stepped every 30 seconds (RFC 6238), and the base32 text form
// of the shared secret that authenticator applications read.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

namespace tirn::devbackend {

inline constexpr int kTotpDigits = 6;
inline constexpr int kTotpPeriodSeconds = 30;

// RFC 4648 base32, upper case, without "=" padding.
QString base32Encode(const QByteArray& bytes);
// Accepts either case, blanks and trailing "="; nullopt on any other character.
std::optional<QByteArray> base32Decode(QStringView text);

// The code for one counter value, zero-padded to `digits`.
QString hotpCode(const QByteArray& key, quint64 counter, int digits = kTotpDigits);
// The code of the 30-second step that holds `unixSeconds`.
QString totpCode(const QByteArray& key, qint64 unixSeconds, int digits = kTotpDigits);
// True when `code` is the code of the current step or of one step either side
// (clocks of phones drift).
bool totpAccepts(const QByteArray& key, QStringView code, qint64 unixSeconds);

// otpauth://totp/ISSUER:ACCOUNT?secret=...&issuer=ISSUER&algorithm=SHA1&digits=6&period=30
QString otpauthUrl(const QString& issuer, const QString& account, const QString& secretBase32);

}  // namespace tirn::devbackend
