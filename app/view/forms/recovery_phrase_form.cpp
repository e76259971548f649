/*
 * Holds the recovery phrase and lets finish() through only once the phrase was copied or saved.
 * copy() and saveTo() both end in markSecured(), which sets the flag that finish() tests. The
 * constructor opens the skip-PIN window and holdingLock_ records that this form still owes the
 * close, which either finish() or the destructor makes, but not both.
 */
#include "view/forms/recovery_phrase_form.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

#include "controller/account_security.h"
#include "view/widgets/my_snake_bar.h"

namespace tirn {

RecoveryPhraseForm::RecoveryPhraseForm(QObject* parent) : FormBase(parent) {
    if (!ready()) return;
    account().skipPin()->open();
    holdingLock_ = true;
}

RecoveryPhraseForm::~RecoveryPhraseForm() {
    if (holdingLock_ && ready()) account().skipPin()->close();
}

void RecoveryPhraseForm::setPhrase(const QString& phrase) {
    if (phrase_ == phrase) return;
    phrase_ = phrase;
    emit phraseChanged();
}

void RecoveryPhraseForm::markSecured(bool copied) {
    secured_ = true;
    // Once true, copied_ stays true: a copy followed by a save gives true || false, so it is still
    // true.
    copied_ = copied_ || copied;
    emit securedChanged();
}

void RecoveryPhraseForm::copy() {
    if (phrase_.isEmpty()) return;
    QGuiApplication::clipboard()->setText(phrase_);
    markSecured(true);
    snakeBar().showSuccessSnakeBar(QStringLiteral("Copied"),
                                   QStringLiteral("Recovery phrase copied to clipboard."));
}

QUrl RecoveryPhraseForm::suggestedFile() const {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("recovery_phrase.txt")));
}

bool RecoveryPhraseForm::saveTo(const QUrl& file) {
    // An address that is not a local file is refused without a message, and secured_ keeps its
    // value.
    if (phrase_.isEmpty() || !file.isLocalFile()) return false;
    const QString path = file.toLocalFile();
    if (!account().saveRecoveryPhraseFile(phrase_, path)) {
        snakeBar().showErrorSnakeBar(
            QStringLiteral("Save Failed"),
            QStringLiteral("Could not save the file there. Choose another folder."));
        return false;
    }
    markSecured(false);
    snakeBar().showSuccessSnakeBar(
        QStringLiteral("Saved"),
        QStringLiteral("Recovery phrase saved to %1.").arg(QFileInfo(path).fileName()));
    return true;
}

void RecoveryPhraseForm::finish() {
    if (!secured_) return;
    if (holdingLock_) account().skipPin()->closeNow();
    // Cleared so that the destructor does not close the window a second time.
    holdingLock_ = false;
    emit finished();
}

}  // namespace tirn
