/*
 * Asks echo services for the public address one after another, moving on when one fails, is too
 * slow or answers with other text. The time limit holds for each wait, not for the whole search:
 * three silent services at 6 seconds each take about 18.
 */
#include "service/apis.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <memory>

#include "utils/signal_wait.h"

#include "utils/app_settings.h"
#include "utils/backend_request.h"

namespace tirn::APIs {

QCoro::Task<QString> getPublicIpAddress(QStringList services,
                                        std::chrono::milliseconds perService) {
    static const QRegularExpression address("^[0-9a-fA-F:.]{3,45}$");
    QNetworkAccessManager network;
    for (const QString& service : services) {
        std::unique_ptr<QNetworkReply> reply(network.get(backendRequest(QUrl(service))));
        // A reply that has already finished will not emit the signal again, so waiting for it
        // would use up the whole time limit.
        if (!reply->isFinished() &&
            !co_await signalWithin(reply.get(), &QNetworkReply::finished, perService)) {
            reply->abort();
            continue;
        }
        if (transportFailed(*reply) ||
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
            continue;  // a redirect, an error status, or a body cut short
        QString text = QString::fromUtf8(reply->readAll()).trimmed();
        if (address.match(text).hasMatch()) co_return text;
    }
    co_return QString();
}

QCoro::Task<QString> getPublicIpAddress() {
    co_return co_await getPublicIpAddress(AppSettings::instance().publicIpServices(),
                                          std::chrono::seconds(6));
}

}  // namespace tirn::APIs
