// How the application asks the backend and the public-IP echo services over
// HTTPS: with the TLS settings of tls_config, and never following a redirect.
// A redirect answered to a backend call is a failure like any other non-200
// reply; following it would carry the bearer token to whatever origin the
// Location names.
#pragma once

#include <QNetworkRequest>
#include <QUrl>

class QNetworkReply;

namespace tirn {

QNetworkRequest backendRequest(const QUrl& url);

// Whether the exchange broke down below HTTP: no connection, a TLS failure,
// an abort, a malformed reply, or a connection lost after the reply's head
// (a body cut short). What arrived of such a reply is not a reply to read,
// even when a status line came with it.
bool transportFailed(const QNetworkReply& reply);

}  // namespace tirn
