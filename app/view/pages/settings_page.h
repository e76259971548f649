// The settings screen's side in C++: the rows that are not one of the
// controller's own settings (PIN protection, two-factor, the duress PIN, the
// links and the version), each read from the preferences and the user record
// when drawn. The controller's settings (kill switch, auto-connect, last
// server, protocol, multi-hop, rotation) are bound to HomeController directly.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include "utils/task_scope.h"

namespace tirn {

class AccountSecurity;
class PreferenceStore;

class SettingsPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool pinEnabled READ pinEnabled NOTIFY changed)
    Q_PROPERTY(bool twoFactorOn READ twoFactorOn NOTIFY changed)
    Q_PROPERTY(QString twoFactorSubtitle READ twoFactorSubtitle NOTIFY changed)
    Q_PROPERTY(bool twoFactorBusy READ twoFactorBusy NOTIFY changed)
    Q_PROPERTY(QString duressSubtitle READ duressSubtitle NOTIFY changed)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
  public:
    explicit SettingsPage(QObject* parent = nullptr);
    ~SettingsPage() override;

    bool pinEnabled() const;
    bool has2fa() const;
    bool twoFactorOn() const;
    QString twoFactorSubtitle() const;
    bool twoFactorBusy() const { return twoFactorBusy_; }
    bool duressSet() const;
    QString duressSubtitle() const;
    static QString appVersion();

    // PIN protection on (no PIN asked), or off after the screen's confirmation.
    Q_INVOKABLE void enablePin();
    Q_INVOKABLE void disablePin();
    // The 2FA switch was flipped to `on`. Without two-factor set up, on
    // asks for the set-up screen (openTwoFactorSetup); off does nothing.
    Q_INVOKABLE void toggleTwoFactor(bool on);
    // The set-up screen closed: the user record is read again.
    Q_INVOKABLE void twoFactorSetupClosed();
    // The duress-PIN screen closed with `result`; `pinWasOn` as the row
    // was drawn.
    Q_INVOKABLE void duressPinClosed(bool result, bool pinWasOn);
    // "faq", "terms" or "privacy".
    Q_INVOKABLE void openLink(const QString& which);

  signals:
    void changed();
    void openTwoFactorSetup();

  private:
    QCoro::Task<> toggleTwoFactorTask(bool on, CancelToken cancel);
    QCoro::Task<> refreshUser(CancelToken cancel);
    void setTwoFactorBusy(bool busy);

    PreferenceStore* store_;
    QPointer<AccountSecurity> account_;
    bool twoFactorBusy_ = false;
    TaskScope tasks_;
};

}  // namespace tirn
