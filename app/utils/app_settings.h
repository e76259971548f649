// The implementer's settings: where the backend and the helper services are.
// Each has a compiled-in default, can be set in "TirnVPN.ini" beside the
// program, and is overridden by its environment variable (tests and the
// demo point them at the local dev backend).
#pragma once

#include <QString>
#include <QStringList>

namespace tirn {

class AppSettings {
  public:
    // Backend base address; always ends with "/".
    QString apiBase() const;
    // The three public-IP echo services, asked in order.
    QStringList publicIpServices() const;
    QString website() const;
    QString dnsProbeHost() const;
    // https only: any other value is refused and the default used.
    QString wireguardInstallerUrl() const;
    // Subject (simple display name) of the certificate that must have signed
    // the downloaded WireGuard installer.
    QString wireguardSignerSubject() const;
    // An extra certification authority (PEM file) trusted for the backend,
    // e.g. the dev backend's test CA. Empty: the system's CAs only.
    QString extraCaFile() const;
    // SHA-256 fingerprint of the only IKEv2 certification authority that may
    // be installed into the machine's trusted roots. Empty: none is.
    QString ikev2CaSha256() const;
    // The maker's page for deleting an account without signing in.
    QString accountDeletionPage() const;
    // Folder that stands for the user's documents folder (preferences).
    QString documentsFolder() const;

    static const AppSettings& instance();

  private:
    QString value(const char* key) const;
};

}  // namespace tirn
