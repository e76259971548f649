/*
 * Builds the text of the recovery phrase file and saves it through QSaveFile, after checking that
 * the target folder does not lie in the system's temporary folder.
 */
#include "controller/recovery_phrase_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "utils/app_log.h"

namespace tirn {

namespace {

bool insideTemporaryFolder(const QString& path) {
    const QString temp = QFileInfo(QDir::tempPath()).canonicalFilePath();
    // The folder is resolved, not the file, because the file may not exist yet and
    // canonicalFilePath is empty for a missing path.
    const QString folder = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    if (temp.isEmpty() || folder.isEmpty()) return false;
    // The added slash keeps siblings apart: with temp "/tmp", the folder "/tmp/a" matches but
    // "/tmpfiles" does not.
    return folder == temp || folder.startsWith(temp + QLatin1Char('/'));
}

}  // namespace

QString recoveryPhraseFileText(const QString& phrase) {
    return QStringLiteral("TirnVPN Recovery Phrase\n========================\n\n") + phrase +
           QStringLiteral(
               "\n\nKeep this file safe. You will need this phrase to reset your "
               "password.");
}

bool writeRecoveryPhraseFile(const QString& phrase, const QString& path) {
    if (path.isEmpty() || insideTemporaryFolder(path)) {
        log::tirn(QStringLiteral("The recovery phrase is not saved into the temporary folder"));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // The rights are set on the new file before the phrase goes into it.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(recoveryPhraseFileText(phrase).toUtf8());
    // commit() also reports a failed write, and then leaves a file already at the path unchanged.
    return file.commit();
}

}  // namespace tirn
