// Behind the PIN lock: each PIN typed goes to the account security, which
// counts wrong ones across restarts, signs out at the tenth and erases the
// account for the duress PIN. `isAppLock` says whether the lock lies over
// the running application (a correct PIN closes it) or stands at the start
// (a correct PIN opens the main frame); the screen follows the signals.
#pragma once

#include <QtQml/qqmlregistration.h>

#include "view/forms/form_base.h"

namespace tirn {

class PinLockForm : public FormBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isAppLock MEMBER isAppLock_ NOTIFY isAppLockChanged)
  public:
    explicit PinLockForm(QObject* parent = nullptr);
    ~PinLockForm() override;

    Q_INVOKABLE void enter(const QString& pin);
    // "Login with Username": the sign-in screen replaces the lock.
    Q_INVOKABLE void useUsername();

  signals:
    void isAppLockChanged();
    void unlocked();
    // Signed out (lock-out, duress PIN): the sign-in screen comes next.
    void signedOut();
    // A wrong PIN: the entry is cleared.
    void rejected();

  private:
    QCoro::Task<> run(QString pin, CancelToken cancel);

    bool isAppLock_ = false;
    bool holdingLock_ = false;
};

}  // namespace tirn
