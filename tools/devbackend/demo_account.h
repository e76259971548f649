// The demo account that --seed-demo makes, so a person can sign in at once.
// Its password is public on purpose (printed at start-up and in the README).
#pragma once

#include <QString>

#include "storage.h"

namespace tirn::devbackend {

inline const QString kDemoUsername = QStringLiteral("demo");
inline const QString kDemoPassword = QStringLiteral("tirn-demo-2024");

enum class DemoState { Created, Exists, PasswordChanged, Failed };

// Creates the account unless it exists, and tells whether the published
// password still opens it.
DemoState seedDemoAccount(Storage& storage);

}  // namespace tirn::devbackend
