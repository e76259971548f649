/*
 * Adds the certificates of the extra CA file, when a path is set, to a copy of Qt's default TLS
 * settings, leaving the process-wide default as it was.
 */
#include "utils/tls_config.h"

#include <QSslCertificate>

#include "utils/app_settings.h"

namespace tirn {

QSslConfiguration backendTlsConfiguration() {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QString caFile = AppSettings::instance().extraCaFile();
    if (!caFile.isEmpty()) config.addCaCertificates(QSslCertificate::fromPath(caFile));
    return config;
}

}  // namespace tirn
