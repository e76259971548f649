/*
 * Composes the names and locations the WireGuard engine works with, from the fixed folders and the
 * protocol's constants. The functions build on each other, the script's path on the scripts folder
 * and that on the data folder, so a change to one moves those below it. Nothing is stored or
 * created on disk.
 */
#include "service/wireguard_paths.h"

#include <QDir>
#include <QFileInfo>

#include "platform/fixed_folders.h"
#include "protocol/service_protocol.h"

namespace tirn::wireguard {

namespace {

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString in(const QString& folder, const QString& name) {
    return native(folder + QLatin1Char('/') + name);
}

}  // namespace

QString tunnelServiceName() {
    // Uses the same constant as the adapter check in TunnelProbe::system, so service and interface
    // names stay in step.
    return QStringLiteral("WireGuardTunnel$") + QLatin1String(protocol::kTunnelName);
}

QString configFolder() {
#ifdef Q_OS_WIN
    QString programData = QString::fromLocal8Bit(qgetenv("ProgramData"));
    // An unset and an empty variable look the same here; both take the usual location.
    if (programData.isEmpty()) programData = QStringLiteral("C:\\ProgramData");
    return programData + QStringLiteral("\\WireGuard\\Configurations");
#else
    // cleanPath drops a trailing slash first, otherwise path() would return the data folder
    // itself. /x/TirnVPN/ gives /x and then /x/WireGuard/Configurations.
    const QString parent = QFileInfo(QDir::cleanPath(folders::programData())).path();
    return in(parent, QStringLiteral("WireGuard/Configurations"));
#endif
}

QString configFile() {
    return in(configFolder(), QLatin1String(protocol::kTunnelConfigFile));
}

QString privateConfigFile() {
    return in(folders::appSupport(),
              QStringLiteral("wireguard/") + QLatin1String(protocol::kTunnelConfigFile));
}

QString tempFolder() {
    return native(folders::tempFolder());
}

QString dataFolder() {
    return native(folders::programData());
}

QString scriptsFolder() {
    return in(dataFolder(), QStringLiteral("scripts"));
}

QString killSwitchScriptName(bool on) {
    return on ? QStringLiteral("ks_on.cmd") : QStringLiteral("ks_off.cmd");
}

QString killSwitchScript(bool on) {
    return in(scriptsFolder(), killSwitchScriptName(on));
}

QString killSwitchTask(bool on) {
    return on ? QStringLiteral("TirnVPN_KillSwitchOn") : QStringLiteral("TirnVPN_KillSwitchOff");
}

}  // namespace tirn::wireguard
