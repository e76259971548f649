// The network access of the views' own loads (a profile photo, a picture in
// a notification): the same TLS settings as every backend request, so the
// pictures the backend serves load with the settings' extra CA trusted and
// verification on.
#pragma once

#include <QQmlNetworkAccessManagerFactory>

namespace tirn {

class BackendNetworkFactory : public QQmlNetworkAccessManagerFactory {
  public:
    QNetworkAccessManager* create(QObject* parent) override;

    // The one instance engines are given (an engine does not own it).
    static BackendNetworkFactory* instance();
};

}  // namespace tirn
