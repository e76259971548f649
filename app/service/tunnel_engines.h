// The application's one set of tunnel engines: the OpenVPN, WireGuard and
// IKEv2 engines and the unified engine in front of them, made together so
// each is wired to the others once (the kill switch of every protocol is the
// WireGuard engine's; the IPv6 block the OpenVPN and IKEv2 engines share is
// sent through the OpenVPN engine). Made once at start-up, it lives as long
// as the application.
#pragma once

#include <memory>

#include "service/unified_vpn_engine.h"
#include "service/windows_ikev2_engine.h"
#include "service/windows_vpn_engine.h"
#include "service/windows_wireguard_engine.h"

namespace tirn {

class PreferenceStore;

class TunnelEngines {
  public:
    explicit TunnelEngines(PreferenceStore& store);
    ~TunnelEngines();
    TunnelEngines(const TunnelEngines&) = delete;
    TunnelEngines& operator=(const TunnelEngines&) = delete;

    UnifiedVpnEngine& unified() { return *unified_; }
    WindowsVpnEngine& openVpn() { return *openVpn_; }
    WindowsWireguardEngine& wireguard() { return *wireguard_; }
    WindowsIkev2Engine& ikev2() { return *ikev2_; }

  private:
    // Declared in the order they are made; the unified engine goes first.
    std::unique_ptr<WindowsVpnEngine> openVpn_;
    std::unique_ptr<WindowsWireguardEngine> wireguard_;
    std::unique_ptr<WindowsIkev2Engine> ikev2_;
    std::unique_ptr<UnifiedVpnEngine> unified_;
};

}  // namespace tirn
