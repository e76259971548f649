// Behind the account deletion screen: with the account password, or with
// the duress PIN when the account has one; the screen asks "Delete
// Account?" in between (confirmationNeeded, then confirm). A deleted
// account leaves nothing on this machine.
#pragma once

#include <QtQml/qqmlregistration.h>

#include "view/forms/form_base.h"

namespace tirn {

class AccountDeletionForm : public FormBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(bool duressKnown READ duressKnown NOTIFY changed)
    Q_PROPERTY(bool duressMode READ duressMode NOTIFY changed)
    Q_PROPERTY(bool guest READ guest NOTIFY changed)
    Q_PROPERTY(QString deletionPage READ deletionPage CONSTANT)
  public:
    explicit AccountDeletionForm(QObject* parent = nullptr);

    bool signedIn() const;
    bool duressKnown() const;
    bool duressMode() const { return duressMode_ && duressKnown(); }
    bool guest() const;
    QString deletionPage() const;

    Q_INVOKABLE void toggleMode();
    // Checks the entry; confirmationNeeded when it may be sent.
    Q_INVOKABLE void request(const QString& password, const QString& duressPin);
    // "Delete Forever".
    Q_INVOKABLE void confirm();

  signals:
    void changed();
    void clearEntries();
    void clearPin();
    void confirmationNeeded();
    // Deleted: the sign-in screen comes next.
    void deleted();

  private:
    QCoro::Task<> run(bool byDuressPin, QString secret, CancelToken cancel);

    bool duressMode_ = false;
    bool pending_ = false;
    QString password_;
    QString duressPin_;
};

}  // namespace tirn
