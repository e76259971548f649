/*
 * Builds the three protocol engines, then the unified engine that borrows them, and binds the
 * links between them while all are known to exist.
 */
#include "service/tunnel_engines.h"

namespace tirn {

TunnelEngines::TunnelEngines(PreferenceStore& store)
    : openVpn_(std::make_unique<WindowsVpnEngine>()),
      wireguard_(std::make_unique<WindowsWireguardEngine>(store)) {
    // The lambda below keeps this raw pointer, which holds because openVpn_ is declared before
    // ikev2_ and so is destroyed after it.
    WindowsVpnEngine* openVpn = openVpn_.get();
    WindowsIkev2Engine::Links links;
    links.setIpv6OutBlocked = [openVpn](bool on) { return openVpn->setIpv6OutBlocked(on); };
    ikev2_ = std::make_unique<WindowsIkev2Engine>(std::move(links));

    UnifiedVpnEngine::Parts parts;
    parts.openVpn = openVpn_.get();
    parts.ikev2 = ikev2_.get();
    parts.wireguard = wireguard_.get();
    parts.killSwitch = unified::KillSwitchOps::of(*wireguard_);
    parts.guards = unified::GuardOps::of(*openVpn_);
    unified_ = std::make_unique<UnifiedVpnEngine>(store, std::move(parts));
}

TunnelEngines::~TunnelEngines() = default;

}  // namespace tirn
