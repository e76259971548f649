/*
 * Works out which protocols can reach a server and builds the configuration for one of them.
 * resolve() ties the steps together: candidates() filters by device and server support, the
 * attempt number indexes that list, and configFor() fills in the result. Nothing is remembered
 * between calls, so a caller that walks through the attempts must pass the same inputs each time
 * to walk the same list.
 */
#include "service/protocol_resolver.h"

#include <QRegularExpression>

namespace tirn {

namespace {

// The automatic order.
constexpr ProtocolChoice kAutoOrder[] = {ProtocolChoice::wireguard, ProtocolChoice::openVpn,
                                         ProtocolChoice::ikev2};

QString text(const json::Text& field) {
    return field.value_or(QString());
}
// Trimmed first, so a field holding only blanks or line breaks counts as missing.
bool filled(const json::Text& field) {
    return !text(field).trimmed().isEmpty();
}

// The UDP profile wins when both are filled; the TCP one is used only when UDP is blank. With
// neither filled the result may be empty, so serverSupports() has to be asked first.
QString openVpnProfile(const Server& server) {
    return filled(server.udp_configuration) ? text(server.udp_configuration)
                                            : text(server.tcp_configuration);
}

}  // namespace

bool ProtocolResolver::serverSupports(const Server& server, ProtocolChoice choice) {
    switch (choice) {
        case ProtocolChoice::wireguard:
            return filled(server.wireguard_configuration);
        case ProtocolChoice::openVpn:
            return filled(server.udp_configuration) || filled(server.tcp_configuration);
        case ProtocolChoice::ikev2:
            // The credentials are tested untrimmed, unlike the configurations: a password made of
            // blanks counts as present.
            return ikev2Host(server).has_value() &&
                   !text(server.vpn_credentials_username).isEmpty() &&
                   !text(server.vpn_credentials_password).isEmpty();
        case ProtocolChoice::automatic:
            break;
    }
    // The automatic choice is supported when one concrete protocol is. The recursion is one level
    // deep, because kAutoOrder does not contain automatic.
    for (ProtocolChoice c : kAutoOrder)
        if (serverSupports(server, c)) return true;
    return false;
}

bool ProtocolResolver::deviceSupports(const DeviceProtocols& device, ProtocolChoice choice) {
    std::optional<VpnProtocol> protocol = ProtocolChoiceInfo::protocol(choice);
    // A choice with no protocol of its own passes here; candidates() then checks the device
    // against each concrete protocol.
    return !protocol || device.contains(*protocol);
}

QList<ProtocolChoice> ProtocolResolver::candidates(const Server& server, ProtocolChoice choice,
                                                   const DeviceProtocols& device) {
    // A usable explicit choice gives a list of one, so a second attempt finds nothing. An unusable
    // one falls through to the automatic order: IKEv2 asked of a server that has only WireGuard
    // and OpenVPN profiles gives those two, WireGuard first.
    if (choice != ProtocolChoice::automatic && deviceSupports(device, choice) &&
        serverSupports(server, choice))
        return {choice};
    QList<ProtocolChoice> list;
    for (ProtocolChoice c : kAutoOrder)
        if (deviceSupports(device, c) && serverSupports(server, c)) list << c;
    return list;
}

bool ProtocolResolver::usable(const Server& server, const DeviceProtocols& device) {
    return !candidates(server, ProtocolChoice::automatic, device).isEmpty();
}

std::optional<QString> ProtocolResolver::ikev2Host(const Server& server) {
    const QString host = server.ikev2Server().trimmed();
    // A name without a dot or with an inner blank is refused, so "localhost" gives none.
    if (host.isEmpty() || !host.contains('.') || host.contains(' ')) return std::nullopt;
    return host;
}

std::optional<QString> ProtocolResolver::wireguardHost(const QString& configuration) {
    // Multiline mode lets ^ match at the Endpoint line inside the configuration, and the capture
    // stops at the port's colon: "Endpoint = vpn.example:51820" gives "vpn.example".
    static const QRegularExpression endpoint(
        QStringLiteral("^\\s*Endpoint\\s*=\\s*\\[?([^\\]\\s:]+)"),
        QRegularExpression::MultilineOption);
    QRegularExpressionMatch m = endpoint.match(configuration);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1);
}

VpnConfig ProtocolResolver::configFor(const Server& server, ProtocolChoice choice,
                                      const QString& caCertificate) {
    VpnConfig config;
    config.username = text(server.vpn_credentials_username);
    config.password = text(server.vpn_credentials_password);
    switch (choice) {
        case ProtocolChoice::ikev2:
            config.protocol = VpnProtocol::ikev2;
            config.serverAddress = ikev2Host(server).value_or(QString());
            config.caCertificate = caCertificate;
            break;
        case ProtocolChoice::wireguard:
            config.protocol = VpnProtocol::wireguard;
            config.configText = text(server.wireguard_configuration);
            config.serverAddress = wireguardHost(config.configText).value_or(QString());
            break;
        case ProtocolChoice::openVpn:
        case ProtocolChoice::automatic:
            config.protocol = VpnProtocol::openVpn;
            config.configText = openVpnProfile(server);
            // Taken from the IKEv2 host field, not from the profile text; left empty when that
            // field has no usable name.
            config.serverAddress = ikev2Host(server).value_or(QString());
            break;
    }
    return config;
}

std::optional<ResolvedConnection> ProtocolResolver::resolve(const Server& server,
                                                            ProtocolChoice choice,
                                                            const DeviceProtocols& device,
                                                            const QString& caCertificate,
                                                            int attempt) {
    const QList<ProtocolChoice> list = candidates(server, choice, device);
    // Attempts count from zero: with two candidates, 0 and 1 resolve and 2 gives none, which ends
    // a retry loop. An empty list gives none at once.
    if (attempt < 0 || attempt >= list.size()) return std::nullopt;
    const ProtocolChoice picked = list[attempt];
    return ResolvedConnection{picked, configFor(server, picked, caCertificate),
                              choice != ProtocolChoice::automatic && choice != picked};
}

}  // namespace tirn
