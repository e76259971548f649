// Everything an engine needs for one connection attempt. Built by the
// protocol resolver from a server record; `protocol` decides the engine, and
// an engine never reads a field that belongs to another protocol.
#pragma once

#include <QString>

#include "model/vpn_protocol.h"

namespace tirn {

struct VpnConfig {
    QString username;  // may be empty
    QString password;  // may be empty; never logged
    // OpenVPN profile, WireGuard configuration, or empty for IKEv2. Lines may
    // end with CR LF, LF or CR: readers normalise them.
    QString configText;
    VpnProtocol protocol = VpnProtocol::openVpn;
    QString serverAddress;  // empty when none was found
    QString caCertificate;  // PEM, IKEv2 only

    bool operator==(const VpnConfig&) const = default;
};

}  // namespace tirn
