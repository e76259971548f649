#pragma once

#include <QSslConfiguration>

namespace tirn {

// The TLS settings of every backend request: the system's CAs plus the extra
// CA of the settings (the dev backend's test CA). Verification stays on.
QSslConfiguration backendTlsConfiguration();

}  // namespace tirn
