// Behind the first PIN set-up: a PIN, the same PIN again with the warning
// acknowledged, then the PIN is saved and the account's keys say so.
#pragma once

#include <QtQml/qqmlregistration.h>

#include "view/forms/form_base.h"

namespace tirn {

class PinSetupForm : public FormBase {
    Q_OBJECT
    QML_ELEMENT
    // 0: choose the PIN; 1: confirm it.
    Q_PROPERTY(int phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool acknowledged READ acknowledged WRITE setAcknowledged NOTIFY phaseChanged)
  public:
    explicit PinSetupForm(QObject* parent = nullptr);

    int phase() const { return phase_; }
    bool acknowledged() const { return acknowledged_; }
    void setAcknowledged(bool on);

    Q_INVOKABLE void enter(const QString& pin);
    // "Re-enter PIN": back to choosing.
    Q_INVOKABLE void restart();

  signals:
    void phaseChanged();
    // The entry is cleared (a new phase, a refused confirmation).
    void clearEntry();
    void saved();

  private:
    QCoro::Task<> save(QString pin, CancelToken cancel);

    int phase_ = 0;
    bool acknowledged_ = false;
    QString first_;
};

}  // namespace tirn
