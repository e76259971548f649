// Rewrites a server's OpenVPN profile into the hardened configuration the
// VPN core runs: directives that would weaken or hijack the client are
// dropped, and so is everything the service's option table does not allow
// (an option or inline block whole, read as the core reads it), so the
// service never refuses what this writes; missing safe defaults are
// appended, and the management interface is opened on the loopback address.
// A pure function of its inputs; the engine writes the files.
#pragma once

#include <QString>

#include "model/vpn_config.h"

namespace tirn {

struct OpenVpnConfigFile {
    QString text;                 // ends with a line feed
    bool hasCredentials = false;  // auth.txt must be written
    QString protocol;             // from the "proto" line, "auto" when none
    bool customDriver = false;    // the profile named its own windows-driver
    int lineCount = 0;            // pieces of the text split at line feeds
};

// `credentialsPath`: the full path of auth.txt (backslashes become slashes
// in the file; the path is quoted, as a per-user folder may hold spaces).
OpenVpnConfigFile buildOpenVpnConfig(const VpnConfig& config, const QString& credentialsPath,
                                     int managementPort);

// The data-ciphers list that follows a lone "cipher" line.
QString dataCiphersFor(const QString& cipher);

}  // namespace tirn
