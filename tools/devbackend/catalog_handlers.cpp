// What the backend publishes to everyone or every signed-in user: the server
// list, the app settings, flag pictures, the information pages, and the
// public-IP echo.
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include "account_setup.h"
#include "handlers.h"

namespace tirn::devbackend {

namespace {

constexpr int kDefaultPerPage = 15;
// Upper bound for per_page, whatever the query asks for.
constexpr int kMaxPerPage = 1000;

struct InfoPage {
    const char* slug;
    const char* title;
    const char* text;
};

// The slugs are the last part of the page addresses that appSettings hands out, and "pages/faq" is
// also used by a welcome message. Renaming one here means changing those too. Titles and texts go
// into the page unescaped, so they must already be valid HTML.
const InfoPage kInfoPages[] = {
    {"faq", "Frequently asked questions",
     "<h2>Which protocol should I use?</h2><p>Stealth Mode tries WireGuard, OpenVPN and IKEv2 "
     "in turn and keeps the first that connects.</p>"
     "<h2>What does the kill switch do?</h2><p>It blocks all traffic outside the tunnel "
     "while the VPN is on.</p>"},
    {"contact", "Contact us", "<p>Write to support@tirnvpn.test; we answer within a day.</p>"},
    {"privacy", "Privacy policy",
     "<p>We keep your account, your device name and when you connected. We never log the "
     "sites you visit.</p>"},
    {"terms", "Terms and conditions",
     "<p>Use the service lawfully and keep your credentials to yourself.</p>"},
};

// Missing, non-numeric, overflowing, zero and negative values all give the fallback, so callers
// can divide by the result and count pages from 1.
int queryInt(const Call& c, const QString& key, int fallback) {
    bool ok = false;
    const int value = c.query.queryItemValue(key).toInt(&ok);
    return ok && value > 0 ? value : fallback;
}

}  // namespace

Reply serverList(BackendState& s, const Call& c) {
    const QJsonArray& all = s.catalog.servers();
    const int perPage =
        std::min(queryInt(c, QStringLiteral("per_page"), kDefaultPerPage), kMaxPerPage);
    const int total = static_cast<int>(all.size());
    // Rounds up: 31 servers at 15 per page give (31 + 14) / 15 = 3 pages. An empty list still has
    // one page, which keeps the page number below at 1.
    const int pages = std::max(1, (total + perPage - 1) / perPage);
    // A page past the end shows the last one: page 9 of 3 becomes 3.
    const int page = std::min(queryInt(c, QStringLiteral("page"), 1), pages);
    QJsonArray slice;
    // With 31 servers at 15 per page, page 3 starts at index 30 and stops at min(31, 45), so it
    // holds one entry.
    for (int i = (page - 1) * perPage; i < std::min(total, page * perPage); ++i)
        slice.append(all[i]);
    const QJsonObject pagination{{"total_items", total},
                                 {"items_per_page", perPage},
                                 {"current_page", page},
                                 {"total_pages", pages}};
    // QJsonObject sorts its keys, so the reply is put together from ready JSON texts to keep this
    // order of members. That is why the plain strings carry their own quotes.
    return {200, orderedObject({{QStringLiteral("status"), "\"success\""},
                                {QStringLiteral("message"), "\"Servers retrieved.\""},
                                {QStringLiteral("pagination"), jsonText(pagination)},
                                {QStringLiteral("data"), jsonText(slice)}})};
}

Reply appSettings(BackendState& s, const Call&) {
    // Set at the first call and kept while the program runs, so repeated requests see the same
    // times.
    static const QJsonValue startedAt = timeJson(QDateTime::currentDateTimeUtc());
    // baseUrl ends with a slash, so the path is appended without one.
    const QString pages = s.baseUrl + QStringLiteral("pages/");
    return success(QStringLiteral("Settings retrieved."),
                   QJsonObject{
                       {"id", 1},
                       {"login_system_type", "username"},
                       {"faq_url", pages + QStringLiteral("faq")},
                       {"contact_us_url", pages + QStringLiteral("contact")},
                       {"privacy_policy_url", pages + QStringLiteral("privacy")},
                       {"terms_and_conditions_url", pages + QStringLiteral("terms")},
                       {"ikev2_ca_certificate", s.ikev2CaCertificate},
                       {"created_at", startedAt},
                       {"updated_at", startedAt},
                   });
}

// The caller's address as plain text, like the public echo services.
Reply publicIp(BackendState&, const Call& c) {
    // On a dual-stack socket an IPv4 client can appear as an IPv4-mapped IPv6 address. The flag is
    // set when a conversion to IPv4 exists, and the caller then sees the plain dotted form; other
    // IPv6 addresses stay as they are.
    QHostAddress peer = c.peer;
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped) peer = QHostAddress(v4);
    return plain(200, peer.toString().toLatin1() + '\n', "text/plain; charset=utf-8");
}

Reply flagImage(BackendState& s, const Call& c) {
    // The whole name must fit, with no slash and no capitals: "de.svg" passes, "../de.svg" and
    // "DE.SVG" do not. A name from the request thus cannot point to another directory when it
    // reaches the catalog.
    static const QRegularExpression fileName(QStringLiteral("^[a-z0-9_-]+\\.(svg|png)$"));
    const QRegularExpressionMatch m = fileName.match(c.pathArg);
    if (!m.hasMatch()) return error(404, QStringLiteral("Not found."));
    QFile file(s.catalog.flagFile(c.pathArg));
    // An empty file name means the catalog has no such flag; it answers 404 just like a file that
    // cannot be opened.
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return error(404, QStringLiteral("Not found."));
    // The pattern admits two extensions only, so whatever is not svg is png here.
    return plain(200, file.readAll(), m.captured(1) == u"svg" ? "image/svg+xml" : "image/png");
}

Reply infoPage(BackendState&, const Call& c) {
    for (const InfoPage& page : kInfoPages) {
        if (c.pathArg != QLatin1StringView(page.slug)) continue;
        const QByteArray html = QByteArray("<!DOCTYPE html><html><head><meta charset=\"utf-8\">") +
                                "<title>" + page.title + "</title></head><body><h1>" + page.title +
                                "</h1>" + page.text + "</body></html>";
        return plain(200, html, "text/html; charset=utf-8");
    }
    return error(404, QStringLiteral("Not found."));
}

}  // namespace tirn::devbackend
