// What the request handlers share: the store, the server list, the settings
// that are only known at start-up, and the guards against guessing.
#pragma once

#include <QByteArray>
#include <QString>

#include "attempt_limiter.h"
#include "server_catalog.h"
#include "storage.h"

namespace tirn::devbackend {

struct BackendState {
    Storage& storage;
    const ServerCatalog& catalog;
    QString baseUrl;             // "https://127.0.0.1:PORT/", set once listening
    QString ikev2CaCertificate;  // PEM handed out with the app settings
    // Password checks of signed-in users, and recovery-phrase checks per user name.
    AttemptLimiter passwordChecks{5, 60};
    AttemptLimiter phraseChecks{5, 60};
    // Description of the last POST to api/user/update (JSON), for upload tests.
    QByteArray lastUpload;
};

}  // namespace tirn::devbackend
