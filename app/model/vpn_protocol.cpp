/*
 * Translates protocol values to and from their stored keys, and choices to their display texts.
 * Choices are looked up in kChoiceRows, while engine protocols use plain switches and comparisons.
 * The two key sets differ and must not be mixed: "openvpn" is an engine key, and
 * ProtocolChoiceInfo::fromKey would read it as automatic. Unknown keys are not an error; each
 * fromKey falls back to a default.
 */
#include "model/vpn_protocol.h"

namespace tirn {

namespace {

struct ChoiceRow {
    ProtocolChoice choice;
    const char* key;
    const char* label;
    const char* description;
};

// The one table of protocol choices, in declaration order.
constexpr ChoiceRow kChoiceRows[] = {
    {ProtocolChoice::automatic, "auto", "Stealth Mode",
     "Picks the best protocol and switches if one is blocked."},
    {ProtocolChoice::wireguard, "wireguard", "WireGuard", "Fastest. Modern and light on battery."},
    {ProtocolChoice::openVpn, "openvpn_udp", "OpenVPN", "Reliable and fast on most networks."},
    {ProtocolChoice::ikev2, "ikev2", "IKEv2", "Quick to reconnect when you switch networks."},
};

const ChoiceRow& row(ProtocolChoice choice) {
    for (const ChoiceRow& r : kChoiceRows)
        if (r.choice == choice) return r;
    // A choice without a row gets the first one, so the automatic row has to stay on top.
    return kChoiceRows[0];
}

}  // namespace

QString VpnProtocolLabel::key(VpnProtocol protocol) {
    switch (protocol) {
        case VpnProtocol::ikev2:
            return QStringLiteral("ikev2");
        case VpnProtocol::wireguard:
            return QStringLiteral("wireguard");
        case VpnProtocol::openVpn:
            // OpenVPN leaves the switch to share the final return, which also covers a value
            // outside the enumeration.
            break;
    }
    return QStringLiteral("openvpn");
}

VpnProtocol VpnProtocolLabel::fromKey(const QString& key) {
    if (key == QLatin1String("ikev2")) return VpnProtocol::ikev2;
    if (key == QLatin1String("wireguard")) return VpnProtocol::wireguard;
    return VpnProtocol::openVpn;
}

QString ProtocolChoiceInfo::key(ProtocolChoice choice) {
    return QString::fromLatin1(row(choice).key);
}

QString ProtocolChoiceInfo::label(ProtocolChoice choice) {
    return QString::fromLatin1(row(choice).label);
}

QString ProtocolChoiceInfo::description(ProtocolChoice choice) {
    return QString::fromLatin1(row(choice).description);
}

std::optional<VpnProtocol> ProtocolChoiceInfo::protocol(ProtocolChoice choice) {
    switch (choice) {
        case ProtocolChoice::wireguard:
            return VpnProtocol::wireguard;
        case ProtocolChoice::openVpn:
            return VpnProtocol::openVpn;
        case ProtocolChoice::ikev2:
            return VpnProtocol::ikev2;
        case ProtocolChoice::automatic:
            break;
    }
    return std::nullopt;
}

ProtocolChoice ProtocolChoiceInfo::fromKey(const std::optional<QString>& key) {
    if (!key) return ProtocolChoice::automatic;
    // No row holds this key, so the table search would miss it and give automatic. Passed on to
    // key, the result becomes "openvpn_udp".
    if (*key == QLatin1String("openvpn_tcp")) return ProtocolChoice::openVpn;
    for (const ChoiceRow& r : kChoiceRows)
        if (*key == QLatin1String(r.key)) return r.choice;
    return ProtocolChoice::automatic;
}

}  // namespace tirn
