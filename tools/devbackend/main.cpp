// tirn_devbackend: the local HTTPS backend for development, the demo and the
// app's tests. See README.md for the command line and the endpoints.
#include <unistd.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <csignal>
#include <cstdio>

#include "backend_state.h"
#include "demo_account.h"
#include "https_server.h"
#include "server_catalog.h"
#include "storage.h"
#include "test_ca.h"

using namespace tirn::devbackend;

namespace {

// Returns the exit code, so main can report and leave in one statement.
int fail(const QString& message) {
    std::fprintf(stderr, "tirn_devbackend: %s\n", qPrintable(message));
    return 1;
}

// An unreadable file and an empty one both come back as an empty array. Callers notice through the
// parse that follows: no certificate or key can be read from zero bytes.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// SIGINT and SIGTERM end the event loop, so the store is closed cleanly.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls and most library functions are forbidden; write() is
// allowed. The byte makes the read end of the pipe ready, and the notifier then does the real work
// in the event loop.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// The pipe and its notifier exist before the handlers are installed, so onSignal has a valid
// descriptor to write to. A signal that arrives before exec() is not lost: its byte waits in the
// pipe until the loop starts. If pipe() fails, the signals keep their default action and end the
// process directly.
void quitOnSignals(QCoreApplication& app) {
    if (::pipe(signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}

// Gives nullopt with *error set when either file yields nothing usable. The key must be an RSA key
// in PEM form; another key type leaves it null and ends up in the same error.
std::optional<QSslConfiguration> serverTls(const CertificateFiles& files, QString* error) {
    const QList<QSslCertificate> chain =
        QSslCertificate::fromData(readFile(files.serverCertificate), QSsl::Pem);
    const QSslKey key(readFile(files.serverKey), QSsl::Rsa, QSsl::Pem);
    if (chain.isEmpty() || key.isNull()) {
        *error =
            QStringLiteral("cannot read %1 or %2").arg(files.serverCertificate, files.serverKey);
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    return tls;
}

}  // namespace

// Everything that can fail on bad input is checked before the server listens, and a failure ends
// the process with code 1. The order of the locals matters too: the server keeps a reference to
// state, so state is declared first and is destroyed after it.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tirn_devbackend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local HTTPS backend for TirnVPN."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on; 0 picks a free one."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    // Another address than loopback serves clients in other network
    // namespaces (the local VPN world); the public-IP echo then sees them.
    const QCommandLineOption addressOption(
        QStringLiteral("address"), QStringLiteral("IPv4 address to listen on (default 127.0.0.1)."),
        QStringLiteral("IP"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption dbOption(QStringLiteral("db"), QStringLiteral("SQLite file."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption serversOption(
        QStringLiteral("servers"), QStringLiteral("Server list (JSON)."), QStringLiteral("FILE"));
    const QCommandLineOption certOption(
        QStringLiteral("cert-dir"),
        QStringLiteral("Folder of ca.pem, server.pem, server.key (made when missing)."),
        QStringLiteral("DIR"));
    const QCommandLineOption ikev2CaOption(
        QStringLiteral("ikev2-ca"),
        QStringLiteral("PEM handed out as the IKEv2 CA certificate (default: the IKEv2 test "
                       "CA, ikev2_ca.pem in --cert-dir, made when missing)."),
        QStringLiteral("FILE"));
    const QCommandLineOption testOption(QStringLiteral("test-endpoints"),
                                        QStringLiteral("Serve the api/_test/ endpoints."));
    const QCommandLineOption demoOption(QStringLiteral("seed-demo"),
                                        QStringLiteral("Create the demo account."));
    parser.addOptions({portOption, addressOption, dbOption, serversOption, certOption,
                       ikev2CaOption, testOption, demoOption});
    // Ends the process by itself for --help and for unknown options, so the code below sees a
    // command line that was parsed.
    parser.process(app);

    for (const QCommandLineOption* required : {&dbOption, &serversOption, &certOption})
        if (!parser.isSet(*required))
            return fail(QStringLiteral("--%1 is required (see --help)").arg(required->names()[0]));
    // Text such as "abc" or "-1" fails in toUInt. A number such as 70000 parses, so the upper
    // bound needs its own test; without it the cast to quint16 at listen() would turn it into port
    // 4464.
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) return fail(QStringLiteral("--port takes 0 to 65535"));
    // Text that is no address gives a null QHostAddress, whose protocol is not IPv4, so one test
    // covers both bad text and IPv6. The base URL below relies on this, since an IPv6 address
    // would need brackets there.
    const QHostAddress address(parser.value(addressOption));
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return fail(QStringLiteral("--address takes an IPv4 address"));

    // Shared by the setup steps below; each one fills it before it reports failure.
    QString error;
    const std::optional<CertificateFiles> certs =
        ensureTestCertificates(parser.value(certOption), &error);
    if (!certs) return fail(error);
    const std::optional<QSslConfiguration> tls = serverTls(*certs, &error);
    if (!tls) return fail(error);
    ServerCatalog catalog;
    if (!catalog.load(parser.value(serversOption), &error)) return fail(error);
    Storage storage;
    if (!storage.open(parser.value(dbOption), &error)) return fail(error);

    BackendState state{storage, catalog};
    // Never the TLS CA: a client trusts this one for IKEv2 servers.
    QString ikev2Ca = parser.value(ikev2CaOption);
    if (ikev2Ca.isEmpty()) {
        const std::optional<QString> made = ensureIkev2Ca(parser.value(certOption), &error);
        if (!made) return fail(error);
        ikev2Ca = *made;
    }
    // The certificates are parsed from the very text that clients receive, so the check below and
    // the printed digest apply to what is handed out and not to a second read of the file.
    state.ikev2CaCertificate = QString::fromLatin1(readFile(ikev2Ca)).trimmed();
    const QList<QSslCertificate> ikev2CaCerts =
        QSslCertificate::fromData(state.ikev2CaCertificate.toLatin1(), QSsl::Pem);
    if (!state.ikev2CaCertificate.contains(u"BEGIN CERTIFICATE") || ikev2CaCerts.isEmpty())
        return fail(QStringLiteral("%1 holds no PEM certificate").arg(ikev2Ca));

    // Stays empty without --seed-demo. An empty optional compares unequal to any DemoState, so the
    // tests on it need no has_value() first.
    std::optional<DemoState> demo;
    if (parser.isSet(demoOption)) demo = seedDemoAccount(storage);
    if (demo == DemoState::Failed) return fail(QStringLiteral("cannot create the demo account"));

    HttpsServer server(state, parser.isSet(testOption));
    // Has to come before listen(), which opens a TLS server only when a configuration is already
    // set.
    server.sslSetup(*tls);
    // Returns the port in use, or 0 on failure. With --port 0 the system picks the port, so the
    // base URL can be built only from this result. Requests are served from the event loop, which
    // starts at exec(), so handlers find baseUrl filled in even though it is set after listening
    // began.
    const quint16 listening = server.listen(address, static_cast<quint16>(port));
    if (listening == 0) return fail(QStringLiteral("cannot listen on port %1").arg(port));
    state.baseUrl = QStringLiteral("https://%1:%2/").arg(address.toString()).arg(listening);

    std::printf("listening on %s\n", qPrintable(state.baseUrl));
    std::printf("ca certificate: %s\n", qPrintable(certs->caCertificate));
    if (demo == DemoState::PasswordChanged)
        std::printf("demo account: username %s (its password was changed)\n",
                    qPrintable(kDemoUsername));
    else if (demo)
        std::printf("demo account: username %s password %s\n", qPrintable(kDemoUsername),
                    qPrintable(kDemoPassword));
    // What a client pins before it installs the IKEv2 CA.
    std::printf("ikev2 ca certificate: %s\n", qPrintable(QFileInfo(ikev2Ca).absoluteFilePath()));
    // The digest covers the DER bytes of the first certificate in the file, written as 64 hex
    // digits; further certificates in the same file do not affect it.
    std::printf("ikev2 ca sha256: %s\n",
                ikev2CaCerts.first().digest(QCryptographicHash::Sha256).toHex().constData());
    // When stdout is a pipe or a file it is fully buffered, and exec() blocks next. Without the
    // flush, a script waiting for the address and port would not see them.
    std::fflush(stdout);
    quitOnSignals(app);
    return app.exec();
}
