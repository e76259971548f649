// Behind the password reset screen, in three steps: the recovery phrase
// (0), the two-factor code when the account has two-factor on (1), the new
// password (2). The reset token the backend hands out after step 0 stays
// here, never in the view.
#pragma once

#include <QtQml/qqmlregistration.h>

#include "view/forms/form_base.h"

namespace tirn {

class PasswordResetForm : public FormBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int step READ step NOTIFY stepChanged)
    Q_PROPERTY(bool requiresTwoFactor READ requiresTwoFactor NOTIFY stepChanged)
  public:
    static constexpr int kPhraseLength = 12;

    explicit PasswordResetForm(QObject* parent = nullptr);

    int step() const { return step_; }
    bool requiresTwoFactor() const { return requiresTwoFactor_; }

    Q_INVOKABLE void verify(const QString& username, const QString& phrase);
    Q_INVOKABLE void enterCode(const QString& code);
    Q_INVOKABLE void resetPassword(const QString& password, const QString& confirmation);
    // The back arrow: the previous step, or closeRequested from step 0.
    Q_INVOKABLE void back();

  signals:
    void stepChanged();
    void closeRequested();
    // The new password is set; the screen closes back to sign-in.
    void done();

  private:
    void setStep(int step);
    QCoro::Task<> runVerify(QString username, QString phrase, CancelToken cancel);
    QCoro::Task<> runReset(QString password, QString confirmation, CancelToken cancel);

    int step_ = 0;
    bool requiresTwoFactor_ = false;
    QString username_;
    QString resetToken_;
    QString code_;
};

}  // namespace tirn
