// The recovery phrase as a file, for the user to keep. It is written only
// where the user chose to save it, never into the temporary folder where
// other programs and clean-up tools look, and readable by the user only.
#pragma once

#include <QString>

namespace tirn {

QString recoveryPhraseFileText(const QString& phrase);

// Writes the file at `path` (replacing one the user chose to overwrite).
// False, with nothing written, for a path inside the temporary folder or
// when the file cannot be written.
bool writeRecoveryPhraseFile(const QString& phrase, const QString& path);

}  // namespace tirn
