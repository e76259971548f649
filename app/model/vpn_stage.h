// The stages of a tunnel. Inside the application a stage is a VpnStage; the
// lower-case texts ("disconnected", "kill_switch_active", ...) exist only at
// the edges (log lines, the text the screens show, stored values) and are
// written in this one table.
#pragma once

#include <QLatin1StringView>
#include <QString>
#include <array>
#include <optional>
#include <utility>

namespace tirn {

enum class VpnStage {
    disconnected,  // no tunnel and no blocking; every engine's first stage
    prepare,       // a start was accepted; files and programs are being prepared
    connecting,
    authenticating,
    connected,
    reconnect,  // the tunnel was up and the core is re-establishing it
    denied,     // the attempt failed
    killSwitchActive,
};

namespace stage {

inline constexpr std::array<std::pair<VpnStage, const char*>, 8> kNames = {{
    {VpnStage::disconnected, "disconnected"},
    {VpnStage::prepare, "prepare"},
    {VpnStage::connecting, "connecting"},
    {VpnStage::authenticating, "authenticating"},
    {VpnStage::connected, "connected"},
    {VpnStage::reconnect, "reconnect"},
    {VpnStage::denied, "denied"},
    {VpnStage::killSwitchActive, "kill_switch_active"},
}};

inline QString name(VpnStage s) {
    for (const auto& [value, text] : kNames)
        if (value == s) return QLatin1StringView(text).toString();
    return QString();
}

// Exact, case-sensitive; none for any other text.
inline std::optional<VpnStage> fromName(const QString& text) {
    for (const auto& [value, name] : kNames)
        if (text == QLatin1StringView(name)) return value;
    return std::nullopt;
}

// How the controller reads a stage.
inline bool isInProgress(VpnStage s) {
    return s == VpnStage::prepare || s == VpnStage::connecting || s == VpnStage::authenticating ||
           s == VpnStage::reconnect;
}
inline bool isUp(VpnStage s) {
    return s == VpnStage::connected;
}
inline bool isDown(VpnStage s) {
    return s == VpnStage::disconnected || s == VpnStage::denied || s == VpnStage::killSwitchActive;
}

}  // namespace stage
}  // namespace tirn
