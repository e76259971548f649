// The user's one-time agreement to the data-collection notice, asked before
// the first sign-in and the first connection. The dialog that asks belongs
// to the front end: it is installed as the asker, and answers true for
// agree, false for decline or a dialog closed without an answer. Only the
// stored boolean true counts as consent; declining stores nothing, so the
// question comes back at the next action that needs it.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include <qcoro/qcorotask.h>

namespace tirn {

class PreferenceStore;

class VpnDataConsent : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasConsent READ hasConsent NOTIFY consentChanged)
  public:
    using Asker = std::function<QCoro::Task<bool>()>;

    // `website` is the maker's site, for the notice's links (default: the
    // setting).
    explicit VpnDataConsent(PreferenceStore& store, QString website = {},
                            QObject* parent = nullptr);

    void setAsker(Asker asker) { asker_ = std::move(asker); }
    bool canAsk() const { return bool(asker_); }

    bool hasConsent() const;
    // True at once when consent exists; otherwise the asker's answer, stored
    // when it is yes. Without an asker there is no answer: false. Calls that
    // come while the question is open share its answer (one dialog).
    QCoro::Task<bool> ensureConsent();

    // The notice's links: the privacy page, and the terms page (the
    // backend's address when it gave one, else the maker's page).
    Q_INVOKABLE QString privacyPageUrl() const;
    Q_INVOKABLE QString termsPageUrl() const;

  signals:
    void consentChanged();
    void answered(bool agreed);  // the open question was answered

  private:
    PreferenceStore& store_;
    QString website_;
    Asker asker_;
    bool asking_ = false;
};

}  // namespace tirn
