/*
 * Makes the certificates that the backend and its test clients use by running external tools, and
 * reuses those already on disk. ensureTestCertificates works out what is missing, has makeCa and
 * makeServer build it in a temporary folder through openssl(), then lets install() move the
 * results into place, so a failed openssl run leaves existing files untouched. ensureIkev2Ca hands
 * its job to a shell script and checks the outcome. Failures come back as nullopt with the reason
 * in `error`, which must not be null.
 */
#include "test_ca.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace tirn::devbackend {

namespace {

// One openssl configuration for both certificates; the subject comes from -subj.
const char kOpensslConfig[] = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = TirnVPN
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

constexpr int kOpensslTimeoutMs = 60000;

// Runs one command in `workDir`, so bare file names in `args` resolve there. If the program cannot
// be started, waitForFinished returns false and the call fails like any other.
bool openssl(const QStringList& args, const QString& workDir, QString* error) {
    QProcess p;
    p.setWorkingDirectory(workDir);
    // With stderr merged in, readAll() below also picks up openssl's own complaint for the error
    // text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(kOpensslTimeoutMs) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(args.value(0),
                          p.errorString() + u' ' + QString::fromLocal8Bit(p.readAll()).trimmed());
        return false;
    }
    return true;
}

// -nodes leaves the key unencrypted, so no command stops to ask for a passphrase.
QStringList newKey(const QString& keyFile) {
    return {QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
            QStringLiteral("-keyout"), keyFile};
}

// "req -x509" self-signs in one step, without a separate request. ca.key and ca.pem stay in `work`
// until install() moves them.
bool makeCa(const QString& work, QString* error) {
    return openssl(
        QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-config"),
                    QStringLiteral("openssl.cnf"), QStringLiteral("-extensions"),
                    QStringLiteral("ca_ext"), QStringLiteral("-subj"),
                    QStringLiteral("/O=TirnVPN/CN=TirnVPN Dev Test CA"), QStringLiteral("-days"),
                    QStringLiteral("3650"), QStringLiteral("-out"), QStringLiteral("ca.pem")} +
            newKey(QStringLiteral("ca.key")),
        work, error);
}

bool makeServer(const QString& work, const QString& caDir, QString* error) {
    // Sixteen hex digits, zero-padded: 255 would give 0x00000000000000ff. A kept CA may sign more
    // than one server certificate over time, and serials under one issuer have to differ.
    const QString serial = QStringLiteral("0x%1").arg(QRandomGenerator::system()->generate64(), 16,
                                                      16, QLatin1Char('0'));
    // The request carries only subject and key; server_ext is applied at signing, because "x509
    // -req" does not copy extensions from a request by default. `caDir` must be absolute, since
    // openssl runs inside `work`.
    return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-new"),
                               QStringLiteral("-config"), QStringLiteral("openssl.cnf"),
                               QStringLiteral("-subj"), QStringLiteral("/O=TirnVPN/CN=localhost"),
                               QStringLiteral("-out"), QStringLiteral("server.csr")} +
                       newKey(QStringLiteral("server.key")),
                   work, error) &&
           openssl(
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                QStringLiteral("server.csr"), QStringLiteral("-CA"), caDir + "/ca.pem",
                QStringLiteral("-CAkey"), caDir + "/ca.key", QStringLiteral("-set_serial"), serial,
                QStringLiteral("-days"), QStringLiteral("825"), QStringLiteral("-extfile"),
                QStringLiteral("openssl.cnf"), QStringLiteral("-extensions"),
                QStringLiteral("server_ext"), QStringLiteral("-out"), QStringLiteral("server.pem")},
               work, error);
}

// Moves the named files from `work` into `dir`, in the given order.
bool install(const QString& work, const QString& dir, const QStringList& names, QString* error) {
    for (const QString& name : names) {
        const QString target = dir + u'/' + name;
        // Narrowed before the move, so the key already has its owner-only mode when it appears in
        // `dir`.
        if (name.endsWith(u".key"))
            QFile::setPermissions(work + u'/' + name, QFile::ReadOwner | QFile::WriteOwner);
        // QFile::rename refuses to replace an existing file.
        QFile::remove(target);
        if (!QFile::rename(work + u'/' + name, target)) {
            *error = QStringLiteral("cannot move %1 into %2").arg(name, dir);
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<CertificateFiles> ensureTestCertificates(const QString& dirPath, QString* error) {
    // Made absolute because openssl runs in another working directory, where a relative path would
    // point elsewhere.
    const QString dir = QDir(dirPath).absolutePath();
    const CertificateFiles files{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
    const bool haveCa = QFile::exists(files.caCertificate);
    if (haveCa && QFile::exists(files.serverCertificate) && QFile::exists(files.serverKey))
        return files;
    // A new CA here would replace the ca.pem that clients already trust, so the caller has to
    // decide.
    if (haveCa && !QFile::exists(dir + "/ca.key")) {
        *error = QStringLiteral(
                     "%1 has ca.pem but not ca.key to sign a new server certificate; "
                     "remove ca.pem to make a new test CA")
                     .arg(dir);
        return std::nullopt;
    }
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("cannot create %1").arg(dir);
        return std::nullopt;
    }
    // Work next to the target so the final renames stay on one file system.
    QTemporaryDir work(dir + "/.certs-XXXXXX");
    QFile config(work.path() + "/openssl.cnf");
    if (!work.isValid() || !config.open(QIODevice::WriteOnly) || config.write(kOpensslConfig) < 0) {
        *error = QStringLiteral("cannot prepare a work folder in %1").arg(dir);
        return std::nullopt;
    }
    // Flushes the buffered text to disk before openssl reads the file.
    config.close();
    // Sign with the installed CA when there is one, otherwise with the one makeCa has just put in
    // the work folder.
    const QString caDir = haveCa ? dir : work.path();
    if ((!haveCa && !makeCa(work.path(), error)) || !makeServer(work.path(), caDir, error))
        return std::nullopt;
    // ca.pem last: once it is there, the set is complete.
    QStringList names{QStringLiteral("server.key"), QStringLiteral("server.pem")};
    // ca.key goes before ca.pem, so an interrupted install does not leave a new ca.pem without its
    // key.
    if (!haveCa) names << QStringLiteral("ca.key") << QStringLiteral("ca.pem");
    if (!install(work.path(), dir, names, error)) return std::nullopt;
    return files;
}

// The script runs on each call, even when the CA exists. Its stdout is read as the file's path, so
// stderr stays on its own channel here.
std::optional<QString> ensureIkev2Ca(const QString& dirPath, QString* error) {
    QProcess p;
    p.start(QStringLiteral("/bin/bash"), {QStringLiteral(TIRN_DEVBACKEND_IKEV2_PKI),
                                          QStringLiteral("ca"), QDir(dirPath).absolutePath()});
    const bool ok = p.waitForFinished(kOpensslTimeoutMs) &&
                    p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    const QString path = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    // Exit code 0 is not enough: the printed path must also name a file, which rules out empty
    // output.
    if (!ok || !QFile::exists(path)) {
        *error = QStringLiteral("cannot make the IKEv2 test CA: %1")
                     .arg(p.errorString() + u' ' +
                          QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
        return std::nullopt;
    }
    return path;
}

}  // namespace tirn::devbackend
