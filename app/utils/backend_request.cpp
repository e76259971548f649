#include "utils/backend_request.h"

#include <QNetworkReply>

#include "utils/tls_config.h"

namespace tirn {

QNetworkRequest backendRequest(const QUrl& url) {
    QNetworkRequest request(url);
    request.setSslConfiguration(backendTlsConfiguration());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    return request;
}

bool transportFailed(const QNetworkReply& reply) {
    using E = QNetworkReply::NetworkError;
    const E code = reply.error();
    // The errors Qt derives from an HTTP status the server sent (400, 404,
    // 407, 500, ...) come with a reply to read; every other one means the
    // exchange itself failed.
    const bool fromStatus = code == E::ProtocolInvalidOperationError ||
                            code == E::ProxyAuthenticationRequiredError ||
                            (code >= E::ContentAccessDenied && code <= E::UnknownContentError) ||
                            (code >= E::InternalServerError && code <= E::UnknownServerError);
    return code != E::NoError && !fromStatus;
}

}  // namespace tirn
