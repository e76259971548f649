// What the embedded browser may do. It shows https pages of two hosts only:
// the backend's and the product site's (both from the settings). A link the
// user clicks to anything else leaves the application through LinkOpener,
// which takes https, mail and phone links only; a navigation the page
// starts on its own (a script, a redirect) to another place is refused, and
// so is every other scheme (file, data, custom ones), with a message.
//
// Certificates: the browser has its own certificate store, which does not
// hold the settings' extra CA (the dev backend's test CA). A certificate the
// browser refuses is checked once more the way every backend request checks
// it (system CAs plus that extra CA, host name included) and accepted only
// when that check passes; nothing is accepted unverified.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <QVariant>

namespace tirn {

class WebViewPolicy : public QObject {
    Q_OBJECT
    QML_ELEMENT
  public:
    enum class Verdict { Load, OpenOutside, Refuse };
    Q_ENUM(Verdict)

    // The hosts default to the settings' backend and product site.
    explicit WebViewPolicy(QObject* parent = nullptr);

    // "scheme://host:port" origins whose https pages load inside.
    void setAllowedOrigins(QList<QUrl> origins) { origins_ = std::move(origins); }
    bool isAllowedPage(const QUrl& url) const;

    // A navigation: `userClick` when the user clicked a link; `mainFrame`
    // false for a frame inside the page (never opened outside).
    Q_INVOKABLE tirn::WebViewPolicy::Verdict verdict(const QUrl& url, bool userClick,
                                                     bool mainFrame = true) const;
    // Applies a navigation request of the view (WebEngineNavigationRequest
    // or WebEngineNewWindowRequest fields): true when the view may load it;
    // otherwise it was opened outside or refused with a message.
    Q_INVOKABLE bool allowNavigation(const QUrl& url, bool userClick, bool mainFrame = true);

    // The page title shown above the view, from the address's words.
    Q_INVOKABLE static QString titleFromUrl(const QString& url);

    // The browser refused a certificate: accepts it when the chain verifies
    // against the system CAs plus the settings' extra CA for the page's host.
    // `error` is the view's WebEngineCertificateError.
    Q_INVOKABLE bool settleCertificateError(const QVariant& error) const;
    static bool chainVerifies(const QList<QSslCertificate>& chain, const QString& host);

  signals:
    // A navigation was refused (the message is also shown to the user).
    void refused(const QUrl& url);

  private:
    QList<QUrl> origins_;
};

}  // namespace tirn
