// What the unified engine reads out of a configuration for the protections
// around a connection: the VPN servers' IPv4 addresses (the kill switch's
// allow-list) and the VPN ports (the DNS leak lock lets UDP to them out).
// Pure functions, except that host names are looked up through an injected
// lookup, each with a time limit.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

#include "model/vpn_config.h"

namespace tirn::unified {

// Looks `host` up for IPv4 addresses and calls `done` once with what it
// found (empty when nothing). `done` may be called after the wait has given
// up; it must not be called once `context` has gone.
using HostLookup = std::function<void(const QString& host, QObject* context,
                                      std::function<void(QStringList)> done)>;

// The system resolver (QHostInfo).
HostLookup systemHostLookup();

inline constexpr std::chrono::milliseconds kLookupLimit{4000};

// The server entries of a configuration, before any lookup: the second word
// of each "remote" line, the host of each "Endpoint" line (port and brackets
// removed), then the server address; distinct, non-empty, first seen first.
QStringList serverEntries(const VpnConfig& config);

// A dotted-quad IPv4 address.
bool isIpv4(const QString& text);

// The distinct IPv4 addresses of the server entries, first seen first: IPv4
// entries as they are, IPv6 entries left out, host names looked up (each
// within `limit`; a failed or late lookup adds nothing).
QCoro::Task<QStringList> serverIps(VpnConfig config, HostLookup lookup,
                                   std::chrono::milliseconds limit = kLookupLimit);

// The comma-separated VPN ports of a configuration, first seen first: the
// port of each "Endpoint", the third word of each "remote" line (1194 when a
// remote names none), the last word of each "port" line.
QString vpnPorts(const QString& configText);

}  // namespace tirn::unified
