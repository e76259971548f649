/*
 * Gives its callers network managers that put the backend's TLS configuration on each https
 * request before Qt sends it.
 */
#include "view/pages/backend_network_factory.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include "utils/tls_config.h"

namespace tirn {

namespace {

class BackendNetworkAccess : public QNetworkAccessManager {
  public:
    using QNetworkAccessManager::QNetworkAccessManager;

  protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& original,
                                 QIODevice* data) override {
        // The request arrives const, so the TLS settings go on a copy; a request with another
        // scheme passes on unchanged.
        QNetworkRequest request(original);
        if (request.url().scheme() == u"https")
            request.setSslConfiguration(backendTlsConfiguration());
        return QNetworkAccessManager::createRequest(op, request, data);
    }
};

}  // namespace

QNetworkAccessManager* BackendNetworkFactory::create(QObject* parent) {
    return new BackendNetworkAccess(parent);
}

BackendNetworkFactory* BackendNetworkFactory::instance() {
    // Built on the first call and reused by later ones, so every caller gets the same pointer.
    static BackendNetworkFactory factory;
    return &factory;
}

}  // namespace tirn
