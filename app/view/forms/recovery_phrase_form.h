// Behind the recovery-phrase screen, shown once after registration: the
// phrase is copied to the clipboard or saved to a file where the user
// chooses (never the temporary folder), and only then may the user go on.
// While the screen is open the PIN re-lock is held off, so the file chooser
// taking the focus does not lock the application.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QUrl>

#include "view/forms/form_base.h"

namespace tirn {

class RecoveryPhraseForm : public FormBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString phrase READ phrase WRITE setPhrase NOTIFY phraseChanged)
    // Copied or saved: the user may go on.
    Q_PROPERTY(bool secured READ secured NOTIFY securedChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY securedChanged)
  public:
    explicit RecoveryPhraseForm(QObject* parent = nullptr);
    ~RecoveryPhraseForm() override;

    QString phrase() const { return phrase_; }
    void setPhrase(const QString& phrase);
    bool secured() const { return secured_; }
    bool copied() const { return copied_; }

    Q_INVOKABLE void copy();
    // The file the user chose in the save dialog.
    Q_INVOKABLE bool saveTo(const QUrl& file);
    // Where the save dialog opens: the documents folder.
    Q_INVOKABLE QUrl suggestedFile() const;
    // Continue: the re-lock comes back and the main frame opens.
    Q_INVOKABLE void finish();

  signals:
    void phraseChanged();
    void securedChanged();
    void finished();

  private:
    void markSecured(bool copied);

    QString phrase_;
    bool secured_ = false;
    bool copied_ = false;
    bool holdingLock_ = false;
};

}  // namespace tirn
