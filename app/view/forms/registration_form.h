// Behind the registration screen: the field rules (their messages shown
// under the fields), the checks that end in a message, the request and what
// a new account leaves behind. The form's texts come in as a map keyed by
// field name (firstName, lastName, displayName, email, phone, username,
// usernameRepeat, password, passwordRepeat).
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QVariantMap>

#include "view/forms/form_base.h"

namespace tirn {

class RegistrationForm : public FormBase {
    Q_OBJECT
    QML_ELEMENT
    // Field name -> the message shown under it after a submit.
    Q_PROPERTY(QVariantMap fieldErrors READ fieldErrors NOTIFY fieldErrorsChanged)
  public:
    explicit RegistrationForm(QObject* parent = nullptr);

    bool busy() const override;
    QVariantMap fieldErrors() const { return fieldErrors_; }

    Q_INVOKABLE void submit(const QVariantMap& fields, bool acknowledged);

    // The field rules: the message under each field that breaks one.
    static QVariantMap fieldRuleErrors(const QVariantMap& fields);
    // The first check after the field rules that fails, as its message;
    // empty when all pass.
    static QString submitCheck(const QVariantMap& fields);
    // The name sent: first and last name, else the display name.
    static QString nameFor(const QVariantMap& fields);

  signals:
    void fieldErrorsChanged();
    // The account exists and is signed in; `recoveryPhrase` is shown once.
    void registered(const QString& recoveryPhrase);

  private:
    QCoro::Task<> run(QVariantMap fields, CancelToken cancel);

    QVariantMap fieldErrors_;
};

}  // namespace tirn
