/*
 * Takes each HTTP request from Qt's server base class through one path: handleRequest copies its
 * parts into a Call, dispatch finds the route and runs the handler, and the outcome is logged and
 * written. Handlers only return a Reply and never touch the socket. The Reply also says how it is
 * sent: at once, after a delay, or broken off halfway. Handlers share one BackendState, which
 * dispatch passes to them.
 */
#include "https_server.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "handlers.h"
#include "routes.h"

namespace tirn::devbackend {

namespace {

QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Options:
            return "OPTIONS";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        default:
            return "OTHER";
    }
}

// An empty body reads as {}; a multipart body is left to its handler.
bool readJsonBody(Call& call) {
    // The json member stays empty in this case, so a multipart handler has to work from the raw
    // body.
    if (call.header("Content-Type").toLower().startsWith("multipart/")) return true;
    if (call.body.trimmed().isEmpty()) return true;
    const QJsonDocument doc = QJsonDocument::fromJson(call.body);
    // Covers both text that does not parse, which gives a null document, and valid JSON whose top
    // level is an array.
    if (!doc.isObject()) return false;
    call.json = doc.object();
    return true;
}

// "bearer abc" gives "abc", as the scheme is compared without regard to case. A missing header,
// another scheme or a value without a space gives an empty token.
QString bearerToken(const Call& call) {
    const QByteArray value = call.header("Authorization").trimmed();
    const qsizetype space = value.indexOf(' ');
    if (space < 0 || value.left(space).compare("Bearer", Qt::CaseInsensitive) != 0) return {};
    return QString::fromLatin1(value.mid(space + 1).trimmed());
}

void writeReply(QHttpServerResponder& responder, const Reply& reply) {
    const auto status = static_cast<QHttpServerResponder::StatusCode>(reply.status);
    if (reply.location.isEmpty())
        responder.write(reply.body, {{"Content-Type", reply.contentType}}, status);
    else
        responder.write(reply.body,
                        {{"Content-Type", reply.contentType}, {"Location", reply.location}},
                        status);
}

// A head that promises the whole body, half of the body, and the end of the
// connection: what a client sees when the network fails mid-reply.
void writeCutShort(QTcpSocket* socket, const Reply& reply) {
    // Written straight to the socket, because the length announced must differ from what is sent:
    // a body of 100 bytes is promised as 100 and cut after 50.
    socket->write("HTTP/1.1 " + QByteArray::number(reply.status) +
                  " OK\r\nContent-Type: " + reply.contentType +
                  "\r\nContent-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" +
                  reply.body.left(reply.body.size() / 2));
    // Closes only after the pending bytes are written, so the client does receive the first half.
    socket->disconnectFromHost();
}

// One line per request on stderr: method, path and status. Never the query,
// the headers or the body, which may hold passwords and tokens.
void logRequest(const Call& call, const Reply& reply) {
    std::fprintf(stderr, "[devbackend] %s /%s -> %d%s\n", call.method.constData(),
                 qPrintable(call.path), reply.status, reply.delayMs > 0 ? " (delayed)" : "");
}

}  // namespace

HttpsServer::HttpsServer(BackendState& state, bool testEndpoints, QObject* parent)
    : QAbstractHttpServer(parent), state_(state), testEndpoints_(testEndpoints) {}

bool HttpsServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    Call call;
    call.method = methodName(request.method());
    // Drops the leading slash, as the paths compared in dispatch have none.
    call.path = request.url().path().mid(1);
    call.query = request.query();
    call.headers = request.headers();
    call.body = request.body();
    call.peer = request.remoteAddress();
    const Reply reply = dispatch(call);
    logRequest(call, reply);

    // Tested first, so a reply that is to be cut short goes out at once even if it also has a
    // delay.
    if (reply.cutShort) {
        writeCutShort(socket, reply);
        return true;
    }
    if (reply.delayMs <= 0) {
        QHttpServerResponder responder = makeResponder(request, socket);
        writeReply(responder, reply);
        return true;
    }
    // Answer later from the event loop, so other requests go on meanwhile.
    // A client that gave up has closed the socket by then: drop the reply.
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    // With this server as context object, the callback is dropped if the server is destroyed
    // first. QPointer turns null when the socket is deleted, and the reply is captured by value
    // because the local one is gone by then.
    QTimer::singleShot(reply.delayMs, this,
                       [responder, socket = QPointer<QTcpSocket>(socket), reply] {
                           if (socket && socket->state() == QAbstractSocket::ConnectedState)
                               writeReply(*responder, reply);
                       });
    return true;
}

// Gives requests that Qt finds no handler for the same 404 body as an unknown path in dispatch.
void HttpsServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    writeReply(responder, error(404, QStringLiteral("Not found.")));
}

Reply HttpsServer::dispatch(Call& call) {
    // Recorded before routing and sign-in, so an upload that is then refused can still be looked
    // at.
    if (call.method == "POST" && call.path == u"api/user/update")
        state_.lastUpload = describeUpload(call);

    bool pathKnown = false;
    for (const Route& route : routes()) {
        // Skipped before pathKnown is set: with the test endpoints off, their paths answer 404
        // like unknown ones, not 405.
        if (route.access == Access::TestOnly && !testEndpoints_) continue;
        QString arg;
        if (!pathMatches(route.path, call.path, &arg)) continue;
        pathKnown = true;
        // Goes on searching, since a later route may have the same path with another method. Only
        // when none fits does the known path lead to 405.
        if (call.method != route.method) continue;

        call.pathArg = arg;
        // The body is parsed before the token is checked, so malformed JSON gives 400 even to a
        // caller who is not signed in.
        if (!readJsonBody(call))
            return error(400, QStringLiteral("The request body must be a JSON object."));
        call.bearerToken = bearerToken(call);
        if (route.access == Access::SignedIn) {
            const std::optional<qint64> owner =
                state_.storage.tokenOwner(call.bearerToken, TokenKind::Bearer);
            // A token can name an account that is no longer found. The check below looks at the
            // account and not at the owner id, so handlers of signed-in routes can rely on
            // c.account being set.
            if (owner) call.account = state_.storage.accountById(*owner);
            if (!call.account) return unauthenticated();
        }
        return route.handler(state_, call);
    }
    return pathKnown ? error(405, QStringLiteral("Method not allowed."))
                     : error(404, QStringLiteral("Not found."));
}

}  // namespace tirn::devbackend
