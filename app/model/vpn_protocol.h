// The two protocol enumerations every engine, the resolver and the screens
// share: what an engine runs (VpnProtocol) and what the user asks for
// (ProtocolChoice), with the texts stored for them and shown to the user.
#pragma once

#include <QString>
#include <array>
#include <optional>

namespace tirn {

// Declaration order matters where a value is chosen by position.
enum class VpnProtocol { openVpn, ikev2, wireguard };

inline constexpr std::array<VpnProtocol, 3> kVpnProtocols = {
    VpnProtocol::openVpn, VpnProtocol::ikev2, VpnProtocol::wireguard};

struct VpnProtocolLabel {
    // The stored text: "openvpn", "ikev2", "wireguard".
    static QString key(VpnProtocol protocol);
    // "ikev2" and "wireguard" name those; every other text, unknown ones
    // included, is OpenVPN. Exact, case-sensitive.
    static VpnProtocol fromKey(const QString& key);
};

enum class ProtocolChoice { automatic, wireguard, openVpn, ikev2 };

inline constexpr std::array<ProtocolChoice, 4> kProtocolChoices = {
    ProtocolChoice::automatic, ProtocolChoice::wireguard, ProtocolChoice::openVpn,
    ProtocolChoice::ikev2};

struct ProtocolChoiceInfo {
    static QString key(ProtocolChoice choice);
    // The only protocol name ever shown to the user.
    static QString label(ProtocolChoice choice);
    static QString description(ProtocolChoice choice);
    // The engine protocol of a choice; none for the automatic mode.
    static std::optional<VpnProtocol> protocol(ProtocolChoice choice);
    // "openvpn_tcp" (an older key) is OpenVPN; otherwise the first choice
    // whose key matches exactly; anything else, or nothing stored, is auto.
    static ProtocolChoice fromKey(const std::optional<QString>& key);
};

}  // namespace tirn
