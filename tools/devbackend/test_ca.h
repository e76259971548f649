// The local test CA and the backend's server certificate (127.0.0.1 and
// localhost). Missing files are made with the openssl command line; files
// that exist are kept, so clients that trust ca.pem keep working across runs.
#pragma once

#include <QString>
#include <optional>

namespace tirn::devbackend {

struct CertificateFiles {
    QString caCertificate;      // DIR/ca.pem: what clients trust
    QString serverCertificate;  // DIR/server.pem
    QString serverKey;          // DIR/server.key (mode 0600)
};

std::optional<CertificateFiles> ensureTestCertificates(const QString& dir, QString* error);

// The IKEv2 test CA, DIR/ikev2_ca.pem (and ikev2_ca.key): separate from the
// TLS CA above and name-constrained to the test names, so trusting it for
// IKEv2 vouches for no other host. Made with tests/fixtures/ikev2/ikev2_pki.sh
// when missing (the strongSwan test servers sign with the same script);
// kept when present. The PEM's path.
std::optional<QString> ensureIkev2Ca(const QString& dir, QString* error);

}  // namespace tirn::devbackend
