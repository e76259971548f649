// Which protocols a server can be reached with, in which order the automatic
// mode tries them, and the VpnConfig for one of them. Pure functions over the
// server record, the protocols the device supports and the cached IKEv2 CA.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

#include "model/server_model.h"
#include "model/vpn_config.h"
#include "model/vpn_protocol.h"

namespace tirn {

using DeviceProtocols = QSet<VpnProtocol>;

struct ResolvedConnection {
    ProtocolChoice choice;  // never automatic
    VpnConfig config;
    bool substituted = false;  // the user's explicit choice could not be used
};

struct ProtocolResolver {
    static bool serverSupports(const Server& server, ProtocolChoice choice);
    static bool deviceSupports(const DeviceProtocols& device, ProtocolChoice choice);
    static QList<ProtocolChoice> candidates(const Server& server, ProtocolChoice choice,
                                            const DeviceProtocols& device);
    static bool usable(const Server& server, const DeviceProtocols& device);
    static std::optional<QString> ikev2Host(const Server& server);
    static std::optional<QString> wireguardHost(const QString& configuration);
    static VpnConfig configFor(const Server& server, ProtocolChoice choice,
                               const QString& caCertificate = QString());
    static std::optional<ResolvedConnection> resolve(const Server& server, ProtocolChoice choice,
                                                     const DeviceProtocols& device,
                                                     const QString& caCertificate, int attempt = 0);
};

}  // namespace tirn
