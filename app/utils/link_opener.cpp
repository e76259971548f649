/*
 * Hands an address to the launcher only after check has allowed it, and reports failures in the
 * snake bar when there is one. open parses the text, then acts on the verdict: empty and refused
 * addresses end with a message and false, while an allowed one succeeds only if launcher_ does.
 */
#include "utils/link_opener.h"

#include <QDesktopServices>

#include "utils/app_log.h"
#include "view/ui_services.h"
#include "view/widgets/my_snake_bar.h"

namespace tirn {

LinkOpener::LinkOpener(MySnakeBar* snakeBar, QObject* parent)
    : QObject(parent),
      snakeBar_(snakeBar),
      launcher_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

LinkOpener::Verdict LinkOpener::check(const QUrl& url) {
    if (url.isEmpty()) return Verdict::Empty;
    if (!url.isValid() || !url.userInfo().isEmpty()) return Verdict::NotAllowed;
    // QUrl keeps the scheme in lower case, so these plain comparisons also match an address typed
    // with capitals.
    const QString scheme = url.scheme();
    if (scheme == u"https") return url.host().isEmpty() ? Verdict::NotAllowed : Verdict::Open;
    // These schemes have no host: the recipient or number is the path, so an empty path leaves
    // nobody to reach.
    if (scheme == u"mailto" || scheme == u"tel")
        return url.path().isEmpty() ? Verdict::NotAllowed : Verdict::Open;
    return Verdict::NotAllowed;
}

bool LinkOpener::open(const QString& address) {
    // Trimmed first, so stray spaces around an address do not spoil strict parsing and text of
    // spaces alone counts as empty.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    switch (check(url)) {
        case Verdict::Empty:
            if (snakeBar_) snakeBar_->showWarningSnakeBar("No link", "No address is configured.");
            return false;
        case Verdict::NotAllowed:
            // The address itself stays out of the log: it may carry a token.
            log::tirn(QStringLiteral("Refused to open a link with scheme \"%1\"")
                          .arg(url.scheme().left(16)));
            if (snakeBar_)
                snakeBar_->showErrorSnakeBar("Link not opened",
                                             "Only https, mail and phone links can be opened.");
            return false;
        case Verdict::Open:
            break;
    }
    if (launcher_(url)) return true;
    if (snakeBar_) snakeBar_->showErrorSnakeBar("Link not opened", "Could not open the link.");
    return false;
}

LinkOpener* LinkOpener::create(QQmlEngine*, QJSEngine*) {
    return ui::exposed(ui::services().links);
}

}  // namespace tirn
