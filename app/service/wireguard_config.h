// The WireGuard configuration the engine writes, from the server's
// configuration text: a WireGuard file as it is, the file inside a JSON
// object, or one composed from the JSON object's single fields. A file that
// arrives whole is hardened (fallback resolvers when it names none, a
// keepalive for each peer when none is set, so the tunnel survives NAT); a
// composed one already carries both. Pure functions; the only side effect is
// a "[WG]" log line for each thing injected.
#pragma once

#include <QString>

#include "model/vpn_config.h"

namespace tirn::wireguard {

inline constexpr char kFallbackDnsLine[] = "DNS = 1.1.1.1, 1.0.0.1";
inline constexpr char kKeepaliveLine[] = "PersistentKeepalive = 25";

// The configuration to write; empty when the server gave none. Line ends are
// line feeds.
QString parseConfig(const VpnConfig& config);
QString parseConfigText(const QString& configText);

// ensureKeepalive(ensureDns(text)).
QString hardenConfig(const QString& text);
// Adds the fallback resolvers after [Interface] unless a line starts with "dns".
QString ensureDns(const QString& text);
// Adds a 25 s keepalive at the end of each [Peer] unless any line sets one.
QString ensureKeepalive(const QString& text);

}  // namespace tirn::wireguard
