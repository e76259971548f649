// The files the OpenVPN engine hands to the VPN core: the hardened
// configuration "current.ovpn" and the credentials "auth.txt", in the user's
// own folder on Windows (the service's data folder is read-only for users;
// the service reads these files with the user's rights), in the data folder
// elsewhere (or a per-user folder when that cannot be made).
// The credentials file holds the VPN password in clear text because the core
// reads it: it is created private, and it never outlives a start that failed
// to write the configuration, nor the clean-up after a connection.
#pragma once

#include <QString>
#include <optional>

#include "model/vpn_config.h"

namespace tirn {

class OpenVpnEngineFiles {
  public:
    struct Written {
        QString configPath;  // empty when writing failed
        QString error;       // why, when it failed
        bool ok() const { return !configPath.isEmpty(); }
    };

    // The folder, chosen once for the life of the process.
    QString folder();
    QString configPath() { return folder() + QStringLiteral("/current.ovpn"); }
    QString credentialsPath() { return folder() + QStringLiteral("/auth.txt"); }

    // Writes auth.txt (when the record has both credentials) and then
    // current.ovpn. On any failure neither file is left behind.
    Written write(const VpnConfig& config, int managementPort);
    // Deletes both files where they exist; failures are ignored.
    void remove();

  private:
    std::optional<QString> folder_;
};

}  // namespace tirn
