// Behind the PIN change and the duress PIN set-up/change screens, which
// share their three steps: the current account PIN (0), the new PIN (1),
// the new PIN again with the warning acknowledged (2). Each step's texts
// are here, so the screen only shows them. And behind the screen that
// chooses between the two (PinChoiceForm).
#pragma once

#include <QtQml/qqmlregistration.h>

#include "view/forms/form_base.h"

namespace tirn {

class PinChangeForm : public FormBase {
    Q_OBJECT
    QML_ELEMENT
    // False: the account PIN; true: the duress PIN.
    Q_PROPERTY(bool duress READ duress WRITE setDuress NOTIFY textsChanged)
    Q_PROPERTY(int step READ step NOTIFY textsChanged)
    Q_PROPERTY(bool acknowledged READ acknowledged WRITE setAcknowledged NOTIFY textsChanged)
    Q_PROPERTY(QString screenTitle READ screenTitle NOTIFY textsChanged)
    Q_PROPERTY(QString stepTitle READ stepTitle NOTIFY textsChanged)
    Q_PROPERTY(QString stepText READ stepText NOTIFY textsChanged)
    Q_PROPERTY(QString warningTitle READ warningTitle NOTIFY textsChanged)
    Q_PROPERTY(QString warningText READ warningText NOTIFY textsChanged)
    Q_PROPERTY(QString acknowledgeText READ acknowledgeText NOTIFY textsChanged)
  public:
    explicit PinChangeForm(QObject* parent = nullptr);

    bool duress() const { return duress_; }
    void setDuress(bool duress);
    int step() const { return step_; }
    bool acknowledged() const { return acknowledged_; }
    void setAcknowledged(bool on);
    QString screenTitle() const;
    QString stepTitle() const;
    QString stepText() const;
    QString warningTitle() const;
    QString warningText() const;
    QString acknowledgeText() const;

    Q_INVOKABLE void enter(const QString& pin);
    // The back arrow: a step back, or closed from step 0.
    Q_INVOKABLE void back();

  signals:
    void textsChanged();
    void clearEntry();
    // Closes the screen; `changed` is true after a successful save.
    void finished(bool changed);

  private:
    void setStep(int step);
    QCoro::Task<> checkCurrent(QString pin, CancelToken cancel);
    QCoro::Task<> save(QString pin, CancelToken cancel);

    bool duress_ = false;
    int step_ = 0;
    bool acknowledged_ = false;
    QString current_;
    QString fresh_;
};

class PinChoiceForm : public FormBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool duressSet READ duressSet NOTIFY changed)
  public:
    explicit PinChoiceForm(QObject* parent = nullptr);

    bool loading() const { return loading_; }
    bool duressSet() const;

    // Refreshes the user and decides; without a PIN the screen closes.
    Q_INVOKABLE void load();
    // Shown again (back from a change): the stored state may be new.
    Q_INVOKABLE void refresh() { emit changed(); }

  signals:
    void changed();
    void closeRequested();

  private:
    QCoro::Task<> run(CancelToken cancel);

    bool loading_ = true;
};

}  // namespace tirn
