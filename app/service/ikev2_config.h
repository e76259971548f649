// The IKEv2 engine's reading of a VpnConfig and the texts it hands to the
// Windows tools: the profile script, the DNS commands, the traffic query.
// Pure functions, so every case is a table row in the tests.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "model/vpn_config.h"

namespace tirn::ikev2 {

// The one VPN profile the engine keeps (and the helper dials).
inline constexpr char kProfileName[] = "TirnVPN_IKEv2";

struct Ikev2Config {
    QString server;                      // may be empty: nothing to dial
    std::optional<QString> rootCertUrl;  // a root certificate to download and trust
    QStringList dns;                     // the tunnel's DNS servers

    bool operator==(const Ikev2Config&) const = default;
};

// 1.1.1.1 and 1.0.0.1.
QStringList defaultDns();

// The server, the root-certificate address and the DNS servers: from the
// server address when the configuration text is empty, else from a JSON
// object ("server", "root_cert_url", "dns"), an OpenVPN-style "remote" line,
// a one-line host name, or the text's first line.
Ikev2Config parseConfig(const VpnConfig& config);

// A host name or address: letters, digits, ".", "-" and ":" only (1 to 253
// characters). Anything else never reaches a script or a command line.
bool isHostOrAddress(const QString& server);

// The PowerShell script that (re)creates the profile for `server`, which
// must pass isHostOrAddress; prints "PROFILE_CREATED" at the end.
QString profileScript(const QString& server);

// The netsh argument lists that give the profile's adapter its DNS servers:
// "set" for the first, "add ... index=2" for the second; none without any.
QList<QStringList> dnsCommands(const QStringList& dns);

// Get-NetAdapterStatistics of the profile's adapter, one "received|sent" line.
QString trafficScript();
// "received|sent" (trimmed) split into the two counters; none otherwise.
std::optional<std::pair<QString, QString>> parseTraffic(const QString& output);

}  // namespace tirn::ikev2
