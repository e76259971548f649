/*
 * Rules on the addresses a web view wants to open and on certificates it could not accept. The
 * constructor turns the settings' addresses into a list of origins, and isAllowedPage compares a
 * page's origin with that list. A navigation request enters through allowNavigation, which asks
 * verdict for a decision and then carries it out: load inside, hand to the link opener, or refuse
 * with a log line, a message and a signal. settleCertificateError uses the same origin test before
 * it checks the chain again.
 */
#include "view/pages/web_view_policy.h"

#include <QSslConfiguration>
#include <QtWebEngineCore/QWebEngineCertificateError>

#include "utils/app_log.h"
#include "utils/app_settings.h"
#include "utils/link_opener.h"
#include "utils/tls_config.h"
#include "view/ui_services.h"
#include "view/widgets/my_snake_bar.h"

namespace tirn {

namespace {

// The port is filled in for https, so an address without a port and the same one with :443 give
// equal origins. setAllowedOrigins stores its list as given, so an entry there must carry port 443
// explicitly to match.
QUrl originOf(const QUrl& url) {
    QUrl origin;
    origin.setScheme(url.scheme());
    origin.setHost(url.host());
    origin.setPort(url.port(url.scheme() == u"https" ? 443 : -1));
    return origin;
}

// The title rules, tried in order on the lower-cased address.
struct TitleRule {
    QStringList words;
    const char* title;
};
const TitleRule kTitleRules[] = {
    {{"login", "signin"}, "Sign In"},
    {{"register", "signup"}, "Create Account"},
    {{"privacy"}, "Privacy Policy"},
    {{"terms", "condition"}, "Terms and Conditions"},
    {{"faq", "support", "help"}, "Help & Support"},
};

}  // namespace

WebViewPolicy::WebViewPolicy(QObject* parent) : QObject(parent) {
    const AppSettings& settings = AppSettings::instance();
    for (const QString& address : {settings.apiBase(), settings.website()}) {
        const QUrl url(address);
        // An address that is not https or has no host adds no origin. If both are skipped the list
        // stays empty and isAllowedPage refuses every page.
        if (url.scheme() == u"https" && !url.host().isEmpty()) origins_ << originOf(url);
    }
}

bool WebViewPolicy::isAllowedPage(const QUrl& url) const {
    // Text before an @ in the address can make one site look like another, so an address with user
    // information is refused even on an allowed host.
    if (!url.isValid() || url.scheme() != u"https" || !url.userInfo().isEmpty()) return false;
    return origins_.contains(originOf(url));
}

WebViewPolicy::Verdict WebViewPolicy::verdict(const QUrl& url, bool userClick,
                                              bool mainFrame) const {
    if (isAllowedPage(url)) return Verdict::Load;
    // A frame's link is refused even when the user clicked it, so content inside a page cannot
    // open other applications.
    if (!mainFrame || !userClick) return Verdict::Refuse;
    return LinkOpener::check(url) == LinkOpener::Verdict::Open ? Verdict::OpenOutside
                                                               : Verdict::Refuse;
}

bool WebViewPolicy::allowNavigation(const QUrl& url, bool userClick, bool mainFrame) {
    switch (verdict(url, userClick, mainFrame)) {
        case Verdict::Load:
            return true;
        case Verdict::OpenOutside:
            // The result is false here because the view must stay on its page while the link opens
            // elsewhere.
            if (LinkOpener* links = ui::services().links)
                links->open(url.toString(QUrl::FullyEncoded));
            return false;
        case Verdict::Refuse:
            break;
    }
    // A frame of the page (an embedded player, an advert) is left out quietly.
    if (!mainFrame) return false;
    // The scheme only: the address may carry a token.
    log::tirn(QStringLiteral("Web view refused a navigation with scheme \"%1\"")
                  .arg(url.scheme().left(16)));
    if (MySnakeBar* bar = ui::services().snakeBar)
        bar->showErrorSnakeBar(QStringLiteral("Link blocked"),
                               QStringLiteral("This page can't open that address."));
    emit refused(url);
    return false;
}

// Words match anywhere in the address, host and query included, and the first rule wins: an
// address with both "login" and "help" gives "Sign In".
QString WebViewPolicy::titleFromUrl(const QString& url) {
    const QString lower = url.toLower();
    for (const TitleRule& rule : kTitleRules)
        for (const QString& word : rule.words)
            if (lower.contains(word)) return QString::fromUtf8(rule.title);
    return QStringLiteral("Web View");
}

bool WebViewPolicy::chainVerifies(const QList<QSslCertificate>& chain, const QString& host) {
    // An empty host has to stop here, because QSslCertificate::verify leaves out the host name
    // check when it gets no name.
    if (chain.isEmpty() || host.isEmpty()) return false;
    // QSslCertificate::verify trusts the default configuration's CAs: for
    // this one check they are the backend's (system CAs plus the extra one).
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    // The default configuration belongs to the whole process. Add no return between this line and
    // the restoring call, or later connections would keep using the backend's configuration.
    QSslConfiguration::setDefaultConfiguration(backendTlsConfiguration());
    const QList<QSslError> errors = QSslCertificate::verify(chain, host);
    QSslConfiguration::setDefaultConfiguration(saved);
    return errors.isEmpty();
}

bool WebViewPolicy::settleCertificateError(const QVariant& error) const {
    // The cast below reads raw memory, so the exact type has to be confirmed first.
    if (error.metaType() != QMetaType::fromType<QWebEngineCertificateError>()) return false;
    // A copy shares the view's pending decision.
    QWebEngineCertificateError e =
        *static_cast<const QWebEngineCertificateError*>(error.constData());
    // The origin test comes first, so a certificate of any other site is rejected without looking
    // at its chain.
    const bool trusted =
        isAllowedPage(e.url()) && chainVerifies(e.certificateChain(), e.url().host());
    if (trusted) {
        e.acceptCertificate();
    } else {
        log::tirn(QStringLiteral("Web view refused a certificate: %1").arg(e.description()));
        e.rejectCertificate();
    }
    return trusted;
}

}  // namespace tirn
