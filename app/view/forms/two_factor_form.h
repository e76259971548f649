// Behind the two-factor set-up: the backend's new secret and its otpauth://
// address (drawn as a QR code), and the check of the first code, which
// switches two-factor on. The PIN re-lock is held off while the screen is
// open (the user switches to an authenticator app).
#pragma once

#include <QtQml/qqmlregistration.h>

#include "view/forms/form_base.h"

namespace tirn {

class TwoFactorForm : public FormBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString secret READ secret NOTIFY changed)
    Q_PROPERTY(QString otpauthUrl READ otpauthUrl NOTIFY changed)
    // The QR code of the address, as an image source.
    Q_PROPERTY(QString qrSource READ qrSource NOTIFY changed)
  public:
    explicit TwoFactorForm(QObject* parent = nullptr);
    ~TwoFactorForm() override;

    bool loading() const { return loading_; }
    QString error() const { return error_; }
    QString secret() const { return secret_; }
    QString otpauthUrl() const { return otpauthUrl_; }
    QString qrSource() const;

    // Asks the backend for a secret (also "Retry").
    Q_INVOKABLE void start();
    Q_INVOKABLE void verify(const QString& code);
    Q_INVOKABLE void copySecret();

  signals:
    void changed();
    void clearEntry();
    // Two-factor is on; the screen closes with the result true.
    void enabled();

  private:
    QCoro::Task<> runSetup(CancelToken cancel);
    QCoro::Task<> runVerify(QString code, CancelToken cancel);

    bool loading_ = false;
    QString error_;
    QString secret_;
    QString otpauthUrl_;
    bool holdingLock_ = false;
};

}  // namespace tirn
