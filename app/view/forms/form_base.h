// What every form behind the sign-in and account-security screens shares:
// the objects it works with (from ui::services(), put there by
// AccountScreens), a busy flag for the screen's progress indicator, and a
// task scope, so a coroutine still running when its screen goes returns
// without touching the form again.
#pragma once

#include <QObject>

#include "utils/task_scope.h"

namespace tirn {

class AccountSecurity;
class ApiClient;
class AuthController;
class MySnakeBar;
class PreferenceStore;
class VpnDataConsent;

class FormBase : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  public:
    explicit FormBase(QObject* parent = nullptr);
    ~FormBase() override;

    virtual bool busy() const { return busy_; }

  signals:
    void busyChanged();

  protected:
    void setBusy(bool busy);

    // Whether the application's objects are there. A screen can be loaded
    // without them (a view test of another screen); it then starts nothing.
    static bool ready();
    // The application's objects; using one that is missing is fatal.
    static PreferenceStore& store();
    static ApiClient& api();
    static AuthController& auth();
    static AccountSecurity& account();
    static VpnDataConsent& consent();
    static MySnakeBar& snakeBar();

    TaskScope scope_;

  private:
    bool busy_ = false;
};

}  // namespace tirn
