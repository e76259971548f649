// Behind the sign-in screen: the checks before the request, the data-consent
// question, the sign-in itself and what it leaves behind (the user, its
// cached copy). The screen shows `busy` and follows `signedIn`.
#pragma once

#include <QtQml/qqmlregistration.h>

#include "view/forms/form_base.h"

namespace tirn {

class SignInForm : public FormBase {
    Q_OBJECT
    QML_ELEMENT
  public:
    explicit SignInForm(QObject* parent = nullptr);

    // Busy also while the sign-in controller is.
    bool busy() const override;

    Q_INVOKABLE void signIn(const QString& username, const QString& password);

  signals:
    // Signed in. `hasPin`: the account has a PIN, which the PIN lock now
    // asks for; without one the PIN set-up comes next.
    void signedIn(bool hasPin);

  private:
    QCoro::Task<> run(QString username, QString password, CancelToken cancel);
};

// The user a sign-in or registration reply carries becomes the current
// user and its cached copy; a reply without one changes nothing.
void takeSignedInUser(AccountSecurity& account, PreferenceStore& store, const QString& reply);

}  // namespace tirn
