/*
 * Takes a CA certificate from PEM text or an https address, reduces it to its SHA-256 and PEM
 * form, and has PowerShell add it to the machine's root store when the hash equals the pin.
 * trustPem() and trustFromAddress() differ in where the bytes come from; both end in install(),
 * which writes the certificate and the script into a temporary folder, runs the script with the
 * program's own rights and asks for elevation when it answers NEEDS_ADMIN. Fingerprints that
 * succeeded stay in trusted_, so a later call for the same certificate starts no process.
 */
#include "service/ikev2_ca_trust.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>

#include "platform/fixed_folders.h"
#include "platform/process_runner.h"
#include "service/elevation_tracker.h"
#include "utils/app_log.h"
#include "utils/app_settings.h"
#include "utils/backend_request.h"
#include "utils/signal_wait.h"

namespace tirn::ikev2 {

namespace {

// A CA certificate is a few KiB; anything much larger is not one.
constexpr qint64 kMaxCertificateBytes = 64 * 1024;

// A PowerShell single-quoted (literal) string.
QString psQuote(const QString& text) {
    QString quoted = text;
    quoted.replace(u'\'', QLatin1String("''"));
    return u'\'' + quoted + u'\'';
}

bool isHttps(const QString& text) {
    // Strict parsing rejects a malformed address instead of repairing it. QUrl lower-cases the
    // scheme, so one written as HTTPS passes too.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

QCoro::Task<std::optional<QByteArray>> httpsGet(QUrl url, std::chrono::milliseconds limit,
                                                qint64 maxBytes) {
    QNetworkAccessManager network;
    QNetworkRequest request = backendRequest(url);
    request.setTransferTimeout(static_cast<int>(limit.count()));
    QNetworkReply* reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, maxBytes](qint64 received, qint64) {
                         if (received > maxBytes) reply->abort();
                     });
    // The transfer timeout counts time without data, so a slow trickle could run on; twice the
    // limit bounds the whole wait, 60 seconds for the default 30. A reply already finished would
    // not signal again, hence the test first.
    const bool finished = reply->isFinished() ||
                          co_await signalWithin(reply, &QNetworkReply::finished, limit + limit);
    std::optional<QByteArray> body;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (finished && !transportFailed(*reply) && reply->error() == QNetworkReply::NoError &&
        status == 200) {
        QByteArray bytes = reply->readAll();
        // Measured again on what was read: with a limit of 65536 bytes, 65536 pass and 65537 do
        // not. An empty body counts as a failure.
        if (!bytes.isEmpty() && bytes.size() <= maxBytes) body = std::move(bytes);
    }
    reply->abort();
    reply->deleteLater();
    co_return body;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

}  // namespace

QString normalizeFingerprint(const QString& text) {
    QString hex = text.trimmed().toLower();
    // Separators go before the length is tested: 32 bytes written with colons take 95 characters
    // and shrink to 64.
    hex.remove(u':').remove(u' ');
    static const QRegularExpression sha256(QStringLiteral("^[0-9a-f]{64}$"));
    return sha256.match(hex).hasMatch() ? hex : QString();
}

std::optional<Certificate> readCertificate(const QByteArray& data) {
    // DER is tried only when PEM finds nothing. A bundle of two certificates is refused, since the
    // pin names one. The digest is taken over the DER encoding, so both forms of a certificate
    // give the same fingerprint.
    QList<QSslCertificate> certs = QSslCertificate::fromData(data, QSsl::Pem);
    if (certs.isEmpty()) certs = QSslCertificate::fromData(data, QSsl::Der);
    if (certs.size() != 1 || certs.first().isNull()) return std::nullopt;
    const QSslCertificate& cert = certs.first();
    return Certificate{QString::fromLatin1(cert.digest(QCryptographicHash::Sha256).toHex()),
                       cert.toPem()};
}

// The hash test stands before the root store is read or opened, so a swapped file ends with exit 3
// whatever the store holds. Opening the machine's store for writing throws without administrator
// rights, and the catch turns that, like any other error there, into NEEDS_ADMIN.
QStringList installScriptLines(const QString& certPath, const QString& sha256) {
    return {
        QStringLiteral("$cert = New-Object "
                       "System.Security.Cryptography.X509Certificates.X509Certificate2(%1)")
            .arg(psQuote(certPath)),
        // Checked again here: the file may have changed since the
        // application looked, and this may run elevated.
        QStringLiteral("$sha = [System.Security.Cryptography.SHA256]::Create()"),
        QStringLiteral("$hash = -join ($sha.ComputeHash($cert.RawData) | "
                       "ForEach-Object { $_.ToString(\"x2\") })"),
        QStringLiteral("if ($hash -ne %1) { Write-Output \"FINGERPRINT_MISMATCH\"; exit 3 }")
            .arg(psQuote(sha256)),
        QStringLiteral("$existing = Get-ChildItem Cert:\\LocalMachine\\Root | "
                       "Where-Object { $_.Thumbprint -eq $cert.Thumbprint }"),
        QStringLiteral("if ($existing) { Write-Output \"ALREADY_INSTALLED\"; exit 0 }"),
        QStringLiteral("try {"),
        QStringLiteral("  $store = New-Object "
                       "System.Security.Cryptography.X509Certificates.X509Store(\"Root\", "
                       "\"LocalMachine\")"),
        QStringLiteral("  $store.Open(\"ReadWrite\"); $store.Add($cert); $store.Close()"),
        QStringLiteral("  Write-Output \"INSTALLED\"; exit 0"),
        QStringLiteral("} catch { Write-Output \"NEEDS_ADMIN\"; exit 5 }"),
    };
}

CaTrust::CaTrust(CaTrustLinks links) : links_(std::move(links)) {
    if (!links_.download) links_.download = httpsGet;
}

QString CaTrust::pinnedSha256() const {
    // An injected pin wins even when it is empty, which install() reports as notPinned; otherwise
    // the setting is asked for at each call.
    return links_.pinnedSha256 ? *links_.pinnedSha256 : AppSettings::instance().ikev2CaSha256();
}

// `restartIke` must stay valid until the task ends. It is only ever set to true here, so the
// caller clears it first.
QCoro::Task<TrustOutcome> CaTrust::trustPem(QString pem, CaTrustTimings timings, bool* restartIke) {
    std::optional<Certificate> cert = readCertificate(pem.trimmed().toLatin1());
    if (!cert) {
        log::ikev2(QStringLiteral("Root CA: not one certificate, nothing installed"));
        co_return TrustOutcome::invalid;
    }
    co_return co_await install(std::move(*cert), timings, restartIke, "Root CA: ");
}

QCoro::Task<TrustOutcome> CaTrust::trustFromAddress(QString address, CaTrustTimings timings,
                                                    bool* restartIke) {
    // Never the address itself in the log: it came from the server's record.
    if (!isHttps(address)) {
        log::ikev2(QStringLiteral("Cert install: refused, the address is not https"));
        co_return TrustOutcome::refusedAddress;
    }
    // The copy keeps the callable alive in this coroutine's frame: a lambda that is itself a
    // coroutine reads its captures from the lambda object after each suspension.
    const DownloadFn download = links_.download;
    const std::optional<QByteArray> body = co_await download(
        QUrl(address, QUrl::StrictMode), timings.downloadLimit, kMaxCertificateBytes);
    if (!body) {
        log::ikev2(QStringLiteral("Cert install: DOWNLOAD_FAILED"));
        co_return TrustOutcome::downloadFailed;
    }
    std::optional<Certificate> cert = readCertificate(*body);
    if (!cert) {
        log::ikev2(QStringLiteral("Cert install: the download is not one certificate"));
        co_return TrustOutcome::invalid;
    }
    co_return co_await install(std::move(*cert), timings, restartIke, "Cert install: ");
}

QCoro::Task<TrustOutcome> CaTrust::install(Certificate cert, CaTrustTimings timings,
                                           bool* restartIke, const char* logPrefix) {
    const QString prefix = QLatin1String(logPrefix);
    // Comes before the pin is read: a fingerprint already accepted in this run is answered without
    // a script, and `restartIke` stays as it was.
    if (trusted_.contains(cert.sha256)) co_return TrustOutcome::alreadyInstalled;
    const QString pinned = normalizeFingerprint(pinnedSha256());
    if (pinned.isEmpty()) {
        log::ikev2(prefix + QStringLiteral("not installed, no pinned fingerprint is set "
                                           "(setting ikev2_ca_sha256)"));
        co_return TrustOutcome::notPinned;
    }
    if (cert.sha256 != pinned) {
        log::ikev2(
            prefix +
            QStringLiteral("refused, SHA-256 %1 is not the pinned %2").arg(cert.sha256, pinned));
        co_return TrustOutcome::mismatch;
    }
    try {
        // The folder is deleted when this object goes, so it has to outlive both script runs, the
        // elevated one included.
        QTemporaryDir folder(folders::tempFolder() + QStringLiteral("/tirnvpn_caXXXXXX"));
        if (!folder.isValid()) throw std::runtime_error("no temporary folder");
        const QString certPath = QDir::toNativeSeparators(folder.filePath("tirnvpn_ikev2_ca.crt"));
        const QString script = QDir::toNativeSeparators(folder.filePath("install_ca.ps1"));
        if (!writeFile(certPath, cert.pem) ||
            !writeFile(script, installScriptLines(certPath, cert.sha256).join("\r\n").toUtf8()))
            throw std::runtime_error("cannot write the script");

        const QStringList arguments = {QStringLiteral("-NoProfile"),
                                       QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
                                       QStringLiteral("-File"), script};
        const ProcessResult ran =
            co_await runSilent(QStringLiteral("powershell"), arguments, timings.scriptLimit);
        QString result = ran.stdoutText.trimmed();
        int exitCode = ran.exitCode;
        if (result.contains(QLatin1String("NEEDS_ADMIN"))) {
            log::ikev2(QStringLiteral("Installing root CA needs admin — asking once"));
            // Start-Process joins its arguments with blanks, so the path carries its own double
            // quotes inside the single-quoted string; without them C:\My Temp\install_ca.ps1 would
            // arrive as two arguments. -Wait keeps the outer process, and with it the folder,
            // until the elevated script has ended.
            const QString elevated =
                QStringLiteral(
                    "Start-Process powershell -Verb RunAs -WindowStyle Hidden -Wait "
                    "-ArgumentList '-NoProfile','-ExecutionPolicy','Bypass','-File',%1")
                    .arg(psQuote(u'"' + script + u'"'));
            const std::chrono::milliseconds limit = timings.elevatedLimit;
            std::function<QCoro::Task<ProcessResult>()> action = [elevated, limit] {
                return runPowerShell(elevated, limit);
            };
            const ProcessResult asked = co_await ElevationTracker::instance().run(action);
            exitCode = asked.exitCode;
            // The elevated window's output does not come back, so this text holds neither marker
            // tested below, and `restartIke` is set even when the prompt was refused.
            result = QStringLiteral("elevated exit=") + QString::number(exitCode);
        }
        log::ikev2(prefix + result);
        // The machine's roots may have changed: the IKE services read them
        // again before the next dial.
        if (!result.contains(QLatin1String("ALREADY_INSTALLED")) &&
            !result.contains(QLatin1String("FINGERPRINT_MISMATCH")))
            *restartIke = true;
        // `restartIke` is settled before this test because a failed run may still have changed the
        // roots. Exit 3 from the script also ends here as failed; the outcome mismatch comes from
        // the comparison above.
        if (exitCode != 0) co_return TrustOutcome::failed;
        // Recorded after success only, so a certificate that failed is tried again at the next
        // call.
        trusted_.insert(cert.sha256);
        co_return result.contains(QLatin1String("ALREADY_INSTALLED"))
            ? TrustOutcome::alreadyInstalled
            : TrustOutcome::installed;
    } catch (const std::exception& e) {
        log::ikev2(QStringLiteral("Root CA install error: ") + QString::fromUtf8(e.what()));
        co_return TrustOutcome::failed;
    }
}

}  // namespace tirn::ikev2
