// Endpoints for the app's tests, served only with --test-endpoints: replies
// of every form the client has to cope with, a reply that comes late, a
// redirect, a reply cut off mid-body, what the last upload looked like, and
// a way to post into an inbox.
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

#include "account_setup.h"
#include "field_check.h"
#include "handlers.h"
#include "multipart_form.h"

namespace tirn::devbackend {

namespace {

// Upper limit for testSlow, two minutes; the limit itself is still accepted.
constexpr int kMaxSlowMs = 120000;

// Status codes a fault reply may carry.
const int kFaultStatuses[] = {200, 400, 401, 403, 404, 405, 408, 409, 422, 429, 500, 502, 503};

// Reply forms by kind. "%M" stands for the message as a JSON string.
struct FaultKind {
    // Matched exactly, including case, against the "kind" query value.
    const char* name;
    const char* contentType;
    const char* body;
    // Used when the query gives no message; empty for the forms whose body has no %M.
    const char* defaultMessage;
};

// %M stands without quotes around it because the inserted JSON string brings its own. Forms
// without %M ignore the "message" query value.
const FaultKind kFaultKinds[] = {
    {"message", "application/json", R"({"status":"fail","message":%M})", "Something went wrong."},
    {"fields", "application/json",
     R"({"status":"error","message":%M,"data":{)"
     R"("email":["The email has already been taken."],)"
     R"("password":["The password must be at least 6 characters.",)"
     R"("The password must contain a digit."]}})",
     "The given data was invalid."},
    {"empty-list", "application/json", R"({"status":"error","message":%M,"data":[]})",
     "Nothing matched the request."},
    {"empty-list-no-message", "application/json", R"({"status":"error","data":[]})", ""},
    {"html", "text/html; charset=utf-8",
     "<!DOCTYPE html><html><head><title>Server Error</title></head>"
     "<body><h1>Server Error</h1><p>The server could not answer.</p></body></html>",
     ""},
    {"text", "text/plain; charset=utf-8", "plain text, not JSON", ""},
    {"json-list", "application/json", R"(["first","second"])", ""},
    {"error-message", "application/json", R"({"status":"error","message":%M})",
     "Something went wrong on our side."},
};

// Header names become lower case so tests can look them up in one spelling. When a name repeats,
// the last value wins, because insert() replaces an existing key. Authorization and Cookie are
// left out, whatever their case.
QJsonObject headerObject(const QList<QPair<QByteArray, QByteArray>>& headers) {
    QJsonObject out;
    for (const auto& [key, value] : headers) {
        const bool secret = key.compare("Authorization", Qt::CaseInsensitive) == 0 ||
                            key.compare("Cookie", Qt::CaseInsensitive) == 0;
        if (!secret) out.insert(QString::fromLatin1(key).toLower(), QString::fromUtf8(value));
    }
    return out;
}

}  // namespace

// Builds the reply from the query values "status", "kind" and "message". Status and kind are both
// checked before returning, so one reply can report both mistakes.
Reply testReply(BackendState&, const Call& c) {
    FieldCheck f({});
    bool ok = false;
    const QString statusText = c.query.queryItemValue(QStringLiteral("status"));
    // No status means 200. `ok` is set only by toInt, which is why the check below looks at it
    // only when there is text: "abc" fails to parse, while 418 parses but is not in the list.
    const int status = statusText.isEmpty() ? 200 : statusText.toInt(&ok);
    if (!statusText.isEmpty() &&
        (!ok || !std::count(std::begin(kFaultStatuses), std::end(kFaultStatuses), status)))
        f.fail(QStringLiteral("status"),
               QStringLiteral("The status is not one this endpoint sends."));
    const QString kind = c.query.queryItemValue(QStringLiteral("kind"));
    // Stays null for a missing or unknown kind; the failure recorded for that returns before
    // `found` is used.
    const FaultKind* found = nullptr;
    for (const FaultKind& k : kFaultKinds)
        if (kind == QLatin1StringView(k.name)) found = &k;
    if (!found) f.fail(QStringLiteral("kind"), QStringLiteral("The kind is unknown."));
    if (!f.ok()) return f.reply();

    // FullyDecoded turns percent escapes into plain characters, so the message is escaped just
    // once more, as JSON.
    const QString override = c.query.queryItemValue(QStringLiteral("message"), QUrl::FullyDecoded);
    const QString message =
        override.isEmpty() ? QString::fromUtf8(found->defaultMessage) : override;
    QByteArray body(found->body);
    // A message such as Say "hi" goes in as "Say \"hi\"", which keeps the body valid JSON.
    body.replace("%M", jsonText(message));
    return plain(status, body, found->contentType);
}

// Does not wait itself: it returns at once with the delay noted in the reply, since sleeping here
// would hold up the server's single thread.
Reply testSlow(BackendState&, const Call& c) {
    bool ok = false;
    const int ms = c.query.queryItemValue(QStringLiteral("ms")).toInt(&ok);
    // A missing or non-numeric ms leaves `ok` false, so there is no default delay. 0 and 120000
    // pass; -1 and 120001 are refused.
    if (!ok || ms < 0 || ms > kMaxSlowMs) {
        FieldCheck f({});
        f.fail(QStringLiteral("ms"), QStringLiteral("The ms must be 0 to %1.").arg(kMaxSlowMs));
        return f.reply();
    }
    Reply reply = success(QStringLiteral("Slow reply."), QJsonObject{{"ms", ms}});
    reply.delayMs = ms;
    return reply;
}

// The stored text goes out unchanged, labelled as JSON; as long as it is empty the answer is 404.
Reply testLastRequest(BackendState& s, const Call&) {
    if (s.lastUpload.isEmpty()) return error(404, QStringLiteral("No upload seen yet."));
    return plain(200, s.lastUpload, "application/json");
}

// The account is looked up as at sign-in, so "username" may also hold an e-mail address. Title,
// body and action_url may be left out.
Reply testAddNotification(BackendState& s, const Call& c) {
    FieldCheck f(c.json);
    const QString username = f.required(QStringLiteral("username"));
    const QString title = f.optional(QStringLiteral("title"));
    const QString body = f.optional(QStringLiteral("body"));
    const QString actionUrl = f.optional(QStringLiteral("action_url"));
    if (!f.ok()) return f.reply();
    const std::optional<Account> account = s.storage.accountByLogin(username);
    if (!account) return error(404, QStringLiteral("No such account."));
    const qint64 id = s.storage.addNotification(account->id, title, body, actionUrl);
    return success(QStringLiteral("Notification added."), QJsonObject{{"id", id}});
}

// Each entry names its account, so a test can pick out its own. The peer address is not passed on.
Reply testConnections(BackendState& s, const Call&) {
    QJsonArray list;
    for (const ConnectionRecord& r : s.storage.connections()) {
        list.append(QJsonObject{
            {"id", r.id},
            {"account_id", r.accountId},
            {"server_id", r.serverId ? QJsonValue(*r.serverId) : QJsonValue()},
            {"platform", r.platform},
            {"device_id", r.deviceId},
            {"device_name", r.deviceName},
            {"country_name", r.countryName},
            {"connected_at", timeJson(r.connectedAt)},
            {"disconnected_at", timeJson(r.disconnectedAt)},
        });
    }
    return success(QStringLiteral("Connections."), list);
}

// The target must be absolute: "/login" has an empty scheme and is refused, as is anything
// StrictMode cannot parse.
Reply testRedirect(BackendState&, const Call& c) {
    const QUrl target(c.query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded),
                      QUrl::StrictMode);
    if (!target.isValid() || (target.scheme() != u"https" && target.scheme() != u"http")) {
        FieldCheck f({});
        f.fail(QStringLiteral("to"), QStringLiteral("The to must be an http or https address."));
        return f.reply();
    }
    Reply reply = plain(302, "<html><body>Found</body></html>", "text/html; charset=utf-8");
    // Encoded again, because a Location header needs the address in its ASCII form.
    reply.location = target.toEncoded();
    return reply;
}

Reply testCutShort(BackendState&, const Call&) {
    // Shaped like a sign-in reply, so a client that took half of it would
    // find no token in it.
    Reply reply = success(
        QStringLiteral("Signed in."),
        QJsonObject{{"access_token", QStringLiteral("cut-%1").arg(QString(64, QLatin1Char('t')))},
                    {"user", QJsonObject{{"id", 1}}}});
    // The body built here is whole; the flag leaves the cutting to the code that sends the reply.
    reply.cutShort = true;
    return reply;
}

// The request as the upload tests want to see it; the Authorization header
// is reduced to its scheme.
QByteArray describeUpload(const Call& c) {
    const QByteArray contentType = c.header("Content-Type");
    // A parse error does not stop the description: it is reported as parse_error next to whatever
    // parts were returned.
    const MultipartForm form = parseMultipartForm(contentType, c.body);
    QJsonArray fieldNames;
    QJsonObject fields;
    QJsonArray files;
    for (const FormPart& part : form.parts) {
        if (!part.isFile) {
            // The name list keeps order and repeats, while the object keeps one value per name.
            // Parts tag=a and tag=b give field_names ["tag","tag"] but fields {"tag":"b"}.
            fieldNames.append(part.name);
            fields.insert(part.name, QString::fromUtf8(part.body));
            continue;
        }
        // Length and SHA-256 stand in for the content, so a test can check that a file arrived
        // intact without getting its bytes back.
        files.append(QJsonObject{
            {"part_name", part.name},
            {"file_name", part.fileName},
            {"content_type", QString::fromLatin1(part.contentType)},
            {"length", part.body.size()},
            {"sha256",
             QString::fromLatin1(
                 QCryptographicHash::hash(part.body, QCryptographicHash::Sha256).toHex())},
            {"headers", headerObject(part.headers)},
        });
    }
    // "Bearer abc" gives the scheme "Bearer" and has_token true. With an empty header or a bare
    // "Bearer", value(1) falls back to an empty array and has_token is false.
    const QByteArray authorization = c.header("Authorization");
    const QJsonObject description{
        {"method", QString::fromLatin1(c.method)},
        {"path", c.path},
        {"content_type", QString::fromLatin1(contentType)},
        {"authorization_scheme", QString::fromLatin1(authorization.split(' ').value(0))},
        {"has_token", authorization.split(' ').value(1).size() > 0},
        {"headers", headerObject(c.headers)},
        {"body_length", c.body.size()},
        {"parse_error", form.error},
        {"field_names", fieldNames},
        {"fields", fields},
        {"files", files},
    };
    return jsonText(description);
}

}  // namespace tirn::devbackend
