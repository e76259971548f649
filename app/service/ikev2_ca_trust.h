// Trusting the IKEv2 servers' certification authority, pinned: a CA (the PEM
// the backend hands out with a server, or one downloaded from a
// configuration's root-certificate address) is installed into the machine's
// trusted roots only when the SHA-256 of its certificate equals the pinned
// fingerprint (the setting "ikev2_ca_sha256"). No pin set: nothing is
// installed, and the log says why. The download takes https only. There is
// no fallback into the user's own store.
//
// The installation is a PowerShell script in a private temporary folder,
// which checks the fingerprint again before it adds the certificate, so a
// file swapped between the check here and an elevated run is refused too.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "utils/cancellation.h"

namespace tirn::ikev2 {

struct CaTrustTimings {
    std::chrono::milliseconds scriptLimit{30000};
    std::chrono::milliseconds elevatedLimit{90000};
    std::chrono::milliseconds downloadLimit{30000};
};

// The body of an https GET, at most `maxBytes`; none on any failure.
using DownloadFn = std::function<QCoro::Task<std::optional<QByteArray>>(
    QUrl, std::chrono::milliseconds, qint64 maxBytes)>;

struct CaTrustLinks {
    // The pinned fingerprint; none: the setting (AppSettings).
    std::optional<QString> pinnedSha256;
    // Default: a GET through backendRequest (TLS verified, no redirects).
    DownloadFn download;
};

enum class TrustOutcome {
    installed,         // added to the machine's roots now
    alreadyInstalled,  // it was there already (or trusted earlier in this run)
    notPinned,         // no fingerprint is set: nothing installed
    mismatch,          // not the pinned CA: nothing installed
    invalid,           // not one certificate
    refusedAddress,    // a download address that is not https
    downloadFailed,
    failed,  // the script failed or the elevation was refused
};

// 64 lower-case hex digits, from a fingerprint written in any case, with or
// without ":" or blanks between the bytes; empty when it is not one.
QString normalizeFingerprint(const QString& text);
// The SHA-256 of the certificate (PEM or DER) as 64 lower-case hex digits,
// and its PEM form; none when `data` is not exactly one certificate.
struct Certificate {
    QString sha256;
    QByteArray pem;
};
std::optional<Certificate> readCertificate(const QByteArray& data);

// The lines of install_ca.ps1 for the certificate file `certPath` pinned to
// `sha256`: prints ALREADY_INSTALLED, INSTALLED, NEEDS_ADMIN (exit 5) or
// FINGERPRINT_MISMATCH (exit 3).
QStringList installScriptLines(const QString& certPath, const QString& sha256);

class CaTrust {
  public:
    explicit CaTrust(CaTrustLinks links = {});

    // The PEM from the backend. `restartIke` is set when the machine's roots
    // changed (or may have), so the IKE services must read them again.
    QCoro::Task<TrustOutcome> trustPem(QString pem, CaTrustTimings timings, bool* restartIke);
    // A root certificate downloaded from `address` (https only).
    QCoro::Task<TrustOutcome> trustFromAddress(QString address, CaTrustTimings timings,
                                               bool* restartIke);

    QString pinnedSha256() const;

  private:
    QCoro::Task<TrustOutcome> install(Certificate cert, CaTrustTimings timings, bool* restartIke,
                                      const char* logPrefix);

    CaTrustLinks links_;
    QSet<QString> trusted_;  // fingerprints installed or found in this run
};

}  // namespace tirn::ikev2
