/*
 * Draws phrases character by character from the system's secure generator, and brings typed ones
 * to the same lower-case form so they can match.
 */
#include "recovery_phrase.h"

#include <QRandomGenerator>

namespace tirn::devbackend {

namespace {
constexpr char kAlphabet[] = "abcdefghjkmnpqrstuvwxyz23456789";
// Leaves out the terminating NUL: 31 characters, so bounded() gives 0 to 30.
constexpr quint32 kAlphabetSize = sizeof(kAlphabet) - 1;
}  // namespace

QString newRecoveryPhrase() {
    QString phrase;
    for (int i = 0; i < kRecoveryPhraseLength; ++i)
        phrase += QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(kAlphabetSize)]);
    return phrase;
}

QString normalizedRecoveryPhrase(const QString& typed) {
    return typed.trimmed().toLower();
}

}  // namespace tirn::devbackend
