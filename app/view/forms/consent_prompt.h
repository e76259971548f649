// The data-consent dialog as VpnDataConsent's asker: ask() opens the
// question (the dialog binds to `open`), and the user's answer ends it.
// Whoever asks (the splash, sign-in, registration, the first connect) waits
// for the same answer.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <qcoro/qcorotask.h>

class QQmlEngine;
class QJSEngine;

namespace tirn {

class VpnDataConsent;

class ConsentPrompt : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(QString privacyPage READ privacyPage NOTIFY openChanged)
    Q_PROPERTY(QString termsPage READ termsPage NOTIFY openChanged)
  public:
    // Installs itself as `consent`'s asker. No default constructor: every
    // engine must get this one instance.
    ConsentPrompt(VpnDataConsent& consent, QObject* parent);
    ~ConsentPrompt() override;

    bool isOpen() const { return open_; }
    QString privacyPage() const;
    QString termsPage() const;

    QCoro::Task<bool> ask();
    // The dialog's buttons; a dialog closed another way declines.
    Q_INVOKABLE void agree();
    Q_INVOKABLE void decline();

    static ConsentPrompt* create(QQmlEngine*, QJSEngine*);

  signals:
    void openChanged();
    void answered(bool agreed);

  private:
    void answer(bool agreed);

    VpnDataConsent& consent_;
    bool open_ = false;
};

}  // namespace tirn
