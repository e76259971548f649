// Recovery phrases: 12 characters the user writes down at registration and
// types into the password-reset screen (which takes exactly 12 characters).
// Drawn from lower-case letters and digits without the look-alikes
// i, l, o, 0 and 1; compared without regard to case or surrounding blanks.
#pragma once

#include <QString>

namespace tirn::devbackend {

inline constexpr int kRecoveryPhraseLength = 12;

QString newRecoveryPhrase();
// The form that is hashed and compared: trimmed and lower case.
QString normalizedRecoveryPhrase(const QString& typed);

}  // namespace tirn::devbackend
