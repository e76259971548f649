// The stage names: the lower-case texts that name a tunnel's state. Engines
// publish them, the unified engine forwards them and the controller keeps the
// latest; they are compared as exact texts, so they are written only here.
#pragma once

#include <QString>

namespace tirn::stage {

inline const QString disconnected = QStringLiteral("disconnected");
inline const QString prepare = QStringLiteral("prepare");
inline const QString connecting = QStringLiteral("connecting");
inline const QString authenticating = QStringLiteral("authenticating");
inline const QString connected = QStringLiteral("connected");
inline const QString reconnect = QStringLiteral("reconnect");
inline const QString denied = QStringLiteral("denied");
inline const QString killSwitchActive = QStringLiteral("kill_switch_active");

// How the controller reads a stage.
inline bool isInProgress(const QString& s) {
    return s == prepare || s == connecting || s == authenticating || s == reconnect;
}
inline bool isUp(const QString& s) {
    return s == connected;
}
inline bool isDown(const QString& s) {
    return s == disconnected || s == denied || s == killSwitchActive;
}

}  // namespace tirn::stage
