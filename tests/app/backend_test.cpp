// The REST client, the sign-in controller and the public-address lookup
// against the real dev backend over HTTPS, trusting its test CA.
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>
#include <QTest>

#include "controller/auth_controller.h"
#include "controller/pref.h"
#include "data/api/api_client.h"
#include "service/apis.h"
#include "service/ikev2_ca_store.h"

using namespace tirn;
using namespace std::chrono_literals;

namespace {

// The smallest valid PNG: the backend recognises uploads by their content.
const QByteArray kPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");

// Text that is not JSON, or whose top level is a list, comes back as an empty object, so lookups
// on it give defaults and the caller's comparison fails instead of crashing.
QJsonObject parse(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Another origin (the same test CA, another port) that a redirect could
// point to. It counts connections and keeps what was sent to it, and answers
// every request with an address, as an echo service would.
class OtherOrigin : public QObject {
  public:
    // Reads the server certificate and key from the backend's own certificate directory, so it can
    // be built once initTestCase() has the backend running. A key that cannot be opened, or a
    // failed listen, aborts the whole test program.
    explicit OtherOrigin(const QString& certDir) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate::fromPath(certDir + "/server.pem").value(0));
        QFile key(certDir + "/server.key");
        if (!key.open(QIODevice::ReadOnly)) qFatal("no server key");
        tls.setPrivateKey(QSslKey(&key, QSsl::Rsa));
        server_.setSslConfiguration(tls);
        // Counted when a client opens the handshake, not when a request arrives, so even a client
        // that then gives up on the TLS connection shows in the count.
        connect(&server_, &QSslServer::startedEncryptionHandshake, this, [this] { ++connections; });
        // One signal may stand for several waiting sockets, hence the loop until the queue is
        // empty. The sockets are children of the server and go with it.
        connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QIODevice::readyRead, this, [this, socket] {
                    received += socket->readAll();
                    if (received.endsWith("\r\n\r\n"))
                        socket->write(
                            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                            "Content-Length: 9\r\n\r\n127.0.0.9");
                });
            }
        });
        // With no port given the system picks a free one, which address() reads back, so parallel
        // runs do not collide.
        if (!server_.listen(QHostAddress::LocalHost)) qFatal("the other origin cannot listen");
    }
    QString address() const { return QString("https://127.0.0.1:%1/").arg(server_.serverPort()); }

    int connections = 0;
    QByteArray received;

  private:
    QSslServer server_;
};

}  // namespace

// One backend process serves all the tests, while the preferences and the client are new for each.
// Accounts therefore outlive the test that registered them, and a new test that registers needs a
// user name and e-mail of its own.
class BackendTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Declared after dir_ and so destroyed before it: the process is gone before the directory
    // with its database and certificates is removed.
    QProcess backend_;
    QString base_;
    QString ca_;
    std::unique_ptr<PreferenceStore> store_;
    std::unique_ptr<ApiClient> api_;

    // waitFor() runs an event loop until the task finishes, so a test reads top to bottom while
    // sockets and timers keep working.
    ApiResponse get(const QString& path) { return QCoro::waitFor(api_->getData(path)); }
    ApiResponse post(const QString& path, const Fields& fields, bool isLogin = false) {
        return QCoro::waitFor(api_->postData(path, fields, isLogin));
    }
    void freshClient() {
        // The client was built on a reference to the store, so it goes first. The counter then
        // gives the new store an unused file name ("1", "2" and so on), and no preference carries
        // over.
        api_.reset();
        store_ = std::make_unique<PreferenceStore>(dir_.filePath(QString::number(++stores_)));
        api_ = std::make_unique<ApiClient>(*store_, base_);
    }
    int stores_ = 0;

  private slots:
    void initTestCase() {
        // Set before the first store is created in init(), and before the backend starts, which
        // inherits it.
        qputenv("TIRNVPN_KEY_FILE", dir_.filePath("key").toUtf8());
        // The backend's error output goes straight to the test's own, leaving standard output,
        // where the banner is read, free of it.
        backend_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 lets the system choose; the real port is known from the banner alone.
        backend_.start(TIRN_DEVBACKEND_EXE,
                       {"--port", "0", "--db", dir_.filePath("backend.sqlite"), "--servers",
                        TIRN_FIXTURES "/backend/servers.json", "--cert-dir", dir_.filePath("certs"),
                        "--test-endpoints"});
        QVERIFY(backend_.waitForStarted());
        QString banner;
        // Output comes in arbitrary chunks, so it is collected until the certificate line shows
        // up. The 30 s limit applies to each read, not to the banner as a whole.
        while (!banner.contains("ca certificate:")) {
            QVERIFY2(backend_.waitForReadyRead(30000), "the dev backend did not start");
            banner += QString::fromUtf8(backend_.readAll());
        }
        QRegularExpressionMatch m = QRegularExpression("listening on (\\S+)").match(banner);
        QVERIFY(m.hasMatch());
        // The tests append paths such as "api/user" directly, so the printed address has to end in
        // a slash.
        base_ = m.captured(1);
        ca_ = QRegularExpression("ca certificate: (\\S+)").match(banner).captured(1);
        qputenv("TIRNVPN_CA_FILE", ca_.toUtf8());
    }
    void cleanupTestCase() {
        // terminate() merely asks the process to stop; the wait lets it exit before the temporary
        // directory is deleted.
        backend_.terminate();
        backend_.waitForFinished();
    }
    // Runs before each test function and before each row of a data-driven one, so a token cleared
    // by one row cannot affect the next.
    void init() { freshClient(); }

    void errorRepliesBoilDownToOneMessage_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isLogin");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("tokenCleared");
        // The messages of all fields are flattened into one string joined by ", ", which is why a
        // full stop is followed by a comma here.
        QTest::newRow("422 field lists")
            << "api/_test/reply?status=422&kind=fields" << false << 422
            << "The email has already been taken., The password must be at least 6 characters., "
               "The password must contain a digit."
            << false;
        QTest::newRow("400 empty list") << "api/_test/reply?status=400&kind=empty-list" << false
                                        << 400 << "Nothing matched the request." << false;
        QTest::newRow("400 empty list, no message")
            << "api/_test/reply?status=400&kind=empty-list-no-message" << false << 400
            << "Error occurred" << false;
        QTest::newRow("401 on a GET") << "api/_test/reply?status=401&kind=message" << false << 401
                                      << "Something went wrong." << true;
        // A 401 to a login means wrong credentials, not an expired session, so the stored token
        // stays, unlike in the row above.
        QTest::newRow("401 to a login") << "api/_test/reply?status=401&kind=message" << true << 401
                                        << "Something went wrong." << false;
        // The token is dropped on a 401 with a JSON message; the same status with plain text
        // leaves it alone.
        QTest::newRow("401 not JSON") << "api/_test/reply?status=401&kind=text" << false << 401
                                      << "Validation error" << false;
        QTest::newRow("500 HTML") << "api/_test/reply?status=500&kind=html" << false << 500
                                  << "Error occurred" << false;
        // JSON that is not an object is handled like a lost connection: the caller sees 503, not
        // the 500 that was sent. The HTML page above keeps its status.
        QTest::newRow("500 JSON list") << "api/_test/reply?status=500&kind=json-list" << false
                                       << 503 << "connection_to_api_server_failed" << false;
        // A successful reply that is not JSON is passed on as a quoted JSON string, so the quotes
        // belong to the expected body.
        QTest::newRow("200 not JSON") << "api/_test/reply?status=200&kind=text" << false << 200
                                      << "\"plain text, not JSON\"" << false;
    }
    void errorRepliesBoilDownToOneMessage() {
        QFETCH(QString, path);
        QFETCH(bool, isLogin);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(bool, tokenCleared);
        // A token has to be there beforehand, or a row could not tell "kept" from "cleared".
        store_->set(pref::bearer_token, "old-token");
        api_->updateHeader(true);
        ApiResponse r = isLogin ? post(path, {}, true) : get(path);
        QCOMPARE(r.statusCode, status);
        QCOMPARE(r.body, body);
        // Cleared means an empty string is stored. A token that was never set reads as nullopt
        // instead, which replyCutOffAfterItsHeadIsUnreadable() relies on.
        QCOMPARE(store_->get(pref::bearer_token), tokenCleared ? QString() : QString("old-token"));
    }

    void noReplyWithinTheLimit() {
        // The reply would take 5 s, so the client's own 300 ms limit ends the call, with the same
        // status and text as a failed connection.
        api_->setTimeout(300ms);
        ApiResponse r = get("api/_test/slow?ms=5000");
        QCOMPARE(r.statusCode, 503);
        QCOMPARE(r.body, QString("connection_to_api_server_failed"));
    }

    void untrustedCertificateIsRefused() {
        qputenv("TIRNVPN_CA_FILE", "");
        ApiResponse r = get("api/_test/reply?status=200&kind=text");
        // Restored before the checks: a failing QCOMPARE returns from the function at once, and
        // later tests would then run without the test CA.
        qputenv("TIRNVPN_CA_FILE", ca_.toUtf8());
        QCOMPARE(r.statusCode, 503);
        QCOMPARE(r.body, QString("connection_to_api_server_failed"));
    }

    void accountLifecycleThroughTheSignInController() {
        AuthController auth(*api_, *store_);
        QSignalSpy loading(&auth, &AuthController::isLoadingChanged);
        ResponseModel reg = QCoro::waitFor(auth.registration(
            "", "ann@example.net", "secret-1", std::nullopt, "Ann", "", std::nullopt, "ann_1"));
        QVERIFY2(reg.isSuccess, qPrintable(reg.message.value_or("")));
        // Two changes: on when the call starts, off when it ends.
        QCOMPARE(loading.count(), 2);
        QVERIFY(!auth.isLoading());
        // On success the message holds the whole reply body as JSON; on failure it is the text to
        // show.
        QJsonObject data = parse(*reg.message).value("data").toObject();
        QCOMPARE(data.value("recovery_phrase").toString().size(), 12);
        QString token = data.value("access_token").toString();
        QCOMPARE(store_->get(pref::bearer_token), token);
        QCOMPARE(api_->mainHeaders().value("Authorization"), "Bearer " + token);
        // Shows that the backend accepts the stored token, not just that store and header agree.
        QCOMPARE(get("api/user").statusCode, 200);

        ResponseModel again = QCoro::waitFor(auth.registration(
            "", "ann@example.net", "secret-1", std::nullopt, "Ann", "", std::nullopt, "ann_1"));
        QVERIFY(!again.isSuccess);
        QCOMPARE(again.statusCode, 409);

        ResponseModel wrong = QCoro::waitFor(auth.login("ann_1", "not-it"));
        QVERIFY(!wrong.isSuccess);
        QCOMPARE(wrong.statusCode, 401);
        QCOMPARE(store_->get(pref::bearer_token), token);  // a failed login keeps the token

        ResponseModel bad =
            QCoro::waitFor(auth.changePasswordWithOld("nope", "secret-2", "secret-2"));
        QVERIFY(!bad.isSuccess);
        QVERIFY(!bad.message.value_or("").isEmpty());
        // The loading flag must drop after a failure too, or the interface would stay busy.
        QVERIFY(!auth.isLoading());
        ResponseModel changed =
            QCoro::waitFor(auth.changePasswordWithOld("secret-1", "secret-2", "secret-2"));
        QVERIFY2(changed.isSuccess, qPrintable(changed.message.value_or("")));

        ResponseModel in = QCoro::waitFor(auth.login("ann_1", "secret-2"));
        QVERIFY(in.isSuccess);
        QString newToken = store_->get(pref::bearer_token).value_or("");
        QVERIFY(!newToken.isEmpty());
        // The login has to replace the header left by the registration, not only the stored token.
        QCOMPARE(api_->mainHeaders().value("Authorization"), "Bearer " + newToken);
    }

    void profilePhotoUpload() {
        QString photo = dir_.filePath("me photo.png");
        QFile f(photo);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kPng);
        f.close();

        // The fresh store holds no token yet, so this upload is turned down; registering below
        // signs the same client in.
        ApiResponse none = QCoro::waitFor(api_->postMultipartData({{"name", "Bo"}}, photo));
        QCOMPARE(none.statusCode, 401);
        QCOMPARE(none.body, QString("Authentication required. Please login again."));

        AuthController auth(*api_, *store_);
        QVERIFY(QCoro::waitFor(auth.registration("Bo", "bo@example.net", "secret-1", std::nullopt,
                                                 "Bo", "", std::nullopt, "bo_1"))
                    .isSuccess);
        ApiResponse up = QCoro::waitFor(api_->postMultipartData({{"name", "Bo B"}}, photo));
        QCOMPARE(up.statusCode, 200);
        // Reads back what the backend received last, so no other request may come between the
        // upload and this one.
        QJsonObject seen = parse(get("api/_test/last-request").body);
        QJsonObject file = seen.value("files").toArray().first().toObject();
        QCOMPARE(file.value("part_name").toString(), QString("profile_image"));
        QCOMPARE(file.value("file_name").toString(), QString("me photo.png"));
        // The client labels the file with the generic type, although it is a PNG.
        QCOMPARE(file.value("content_type").toString(), QString("application/octet-stream"));
        QCOMPARE(file.value("sha256").toString(),
                 QString(QCryptographicHash::hash(kPng, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(seen.value("fields").toObject().value("name").toString(), QString("Bo B"));
    }

    void ikev2CaIsFetchedCachedAndRefreshedDaily() {
        qint64 now = 1'000'000'000'000;
        // The clock is captured by reference, so changing `now` below moves the store's time
        // without waiting.
        Ikev2CaStore ca(*store_, base_, [&] { return now; });
        QCOMPARE(ca.cached(), QString());
        QString pem = QCoro::waitFor(ca.get());
        QVERIFY(pem.startsWith("-----BEGIN CERTIFICATE-----"));
        QCOMPARE(store_->get(pref::ikev2_ca_cert), pem);
        QCOMPARE(store_->get(pref::ikev2_ca_cert_fetched_at), now);

        // 23 hours later the cached text is used as it is.
        const qint64 fetched = now;
        now += 23 * 3600 * 1000LL;
        QCOMPARE(QCoro::waitFor(ca.get()), pem);
        QCOMPARE(ca.backgroundRefreshes(), 0);
        QCOMPARE(store_->get(pref::ikev2_ca_cert_fetched_at), fetched);

        // A day later it is still returned at once, and refreshed behind.
        now = fetched + 24 * 3600 * 1000LL;
        // Exactly 86,400,000 ms after the fetch: the limit itself already counts as due, while 23
        // hours (82,800,000 ms) did not.
        QCOMPARE(QCoro::waitFor(ca.get()), pem);
        QCOMPARE(ca.backgroundRefreshes(), 1);
        // The count is of refreshes still running, so its return to 0 means the new text and time
        // have been handled.
        QTRY_COMPARE(ca.backgroundRefreshes(), 0);
        QCOMPARE(store_->get(pref::ikev2_ca_cert_fetched_at), now);

        // A backend that cannot be reached changes nothing.
        Ikev2CaStore unreachable(*store_, "https://127.0.0.1:1/", [&] { return now + 1; });
        QCOMPARE(QCoro::waitFor(unreachable.refresh()), std::nullopt);
        QCOMPARE(store_->get(pref::ikev2_ca_cert), pem);
        QCOMPARE(store_->get(pref::ikev2_ca_cert_fetched_at), now);

        // A 200 without a certificate in it only records the attempt, so the
        // next try waits a day; an error status records nothing.
        struct Case {
            const char* reply;
            bool recorded;
        };
        // The second case shows that the word BEGIN alone does not pass for a certificate.
        for (const Case& c : {Case{"status=200&kind=empty-list-no-message", true},
                              Case{"status=200&kind=message&message=BEGIN", true},
                              Case{"status=500&kind=error-message", false}}) {
            // Read anew each round, as the first two cases each move it by 5 ms; the third must
            // leave it where it is.
            const qint64 before = store_->get(pref::ikev2_ca_cert_fetched_at).value_or(0);
            // The store appends "api/app-settings"; it lands in an ignored item.
            Ikev2CaStore odd(*store_, base_ + "api/_test/reply?" + c.reply + "&ignored=", [&] {
                return before + 5;
            });
            // After a 200 without a certificate, refresh() hands back the cached text; after an
            // error status it gives nullopt.
            QCOMPARE(QCoro::waitFor(odd.refresh()), c.recorded ? std::optional(pem) : std::nullopt);
            QCOMPARE(store_->get(pref::ikev2_ca_cert), pem);
            QCOMPARE(store_->get(pref::ikev2_ca_cert_fetched_at), c.recorded ? before + 5 : before);
        }
    }

    void caStoreGoingDuringItsRefreshIsSafe() {
        const qint64 day = 24 * 3600 * 1000LL;
        const QString stale = "-----BEGIN CERTIFICATE-----\nold\n-----END CERTIFICATE-----";
        store_->set(pref::ikev2_ca_cert, stale);
        store_->set(pref::ikev2_ca_cert_fetched_at, qint64(1000));
        // The store appends "api/app-settings"; it lands in an ignored item.
        const QString slow = base_ + "api/_test/slow?ms=1500&ignored=";
        // Its clock is day + 1007 and the cached text dates from 1000, so the age is a day and 7
        // ms: get() returns the stale text and starts a refresh that takes 1.5 s.
        auto doomed = std::make_unique<Ikev2CaStore>(*store_, slow, [=] { return day + 1007; });
        QCOMPARE(QCoro::waitFor(doomed->get()), stale);
        QCOMPARE(doomed->backgroundRefreshes(), 1);
        // A second store asks the same slow address right after; by its
        // answer the first one's would have come in too.
        Ikev2CaStore witness(*store_, slow, [=] { return day + 1009; });
        auto witnessed = witness.refresh();
        // Destroyed while its request is still open; the wait below keeps the event loop running
        // past the moment that answer is due.
        doomed.reset();
        QCOMPARE(QCoro::waitFor(witnessed), std::optional(stale));
        QCOMPARE(store_->get(pref::ikev2_ca_cert_fetched_at), day + 1009);
    }

    // A backend call answered with a redirect fails like any other non-200
    // reply, and nothing, least of all the bearer token, goes where the
    // redirect points.
    void redirectsAreNeverFollowed() {
        OtherOrigin other(dir_.filePath("certs"));
        // The target is percent-encoded so that its own colon and slashes stay inside the one
        // query value.
        const QString redirect =
            "api/_test/redirect?to=" + QUrl::toPercentEncoding(other.address() + "ip");
        store_->set(pref::bearer_token, "token-for-the-backend-only");
        api_->updateHeader(true);

        // Both calls finish before the loop body starts. The POST carries a pin, as a followed
        // redirect could expose the body as well as the headers.
        for (const ApiResponse& r : {get(redirect), post(redirect, {{"pin", "123456"}})}) {
            QCOMPARE(r.statusCode, 302);
            QCOMPARE(r.body, QString("Error occurred"));
        }
        QCOMPARE(store_->get(pref::bearer_token), QString("token-for-the-backend-only"));
        Ikev2CaStore ca(*store_, base_ + redirect + "&ignored=", [] { return qint64(5); });
        QCOMPARE(QCoro::waitFor(ca.refresh()), std::nullopt);
        // The store is fresh, so nullopt means no attempt was recorded; the clock would have left
        // a 5.
        QCOMPARE(store_->get(pref::ikev2_ca_cert_fetched_at), std::nullopt);
        QCOMPARE(QCoro::waitFor(APIs::getPublicIpAddress({base_ + redirect}, 6s)), QString());

        // Each call ended with its own reply, so anything that followed a
        // redirect would have reached the other origin by now.
        QCOMPARE(other.connections, 0);
        QVERIFY(!other.received.contains("token-for-the-backend-only"));
        // It does answer whoever asks it directly.
        QCOMPARE(QCoro::waitFor(APIs::getPublicIpAddress({other.address() + "ip"}, 6s)),
                 QString("127.0.0.9"));
        // Exactly one connection also proves that the counter works, which gives the zero above
        // its meaning.
        QCOMPARE(other.connections, 1);
    }

    // The head of the sign-in reply arrives, then the connection breaks
    // mid-body: the reply cannot be read, and no half of it is taken.
    void replyCutOffAfterItsHeadIsUnreadable() {
        // Whatever path the client appends ends up in the ignored item, so the login itself
        // reaches the endpoint that cuts its reply.
        ApiClient cutShort(*store_, base_ + "api/_test/cut?ignored=");
        AuthController auth(cutShort, *store_);
        ResponseModel in = QCoro::waitFor(auth.login("ann_1", "secret-1"));
        QVERIFY(!in.isSuccess);
        QCOMPARE(in.statusCode, 503);
        QCOMPARE(in.message, QString("connection_to_api_server_failed"));
        QCOMPARE(store_->get(pref::bearer_token), std::nullopt);
    }

    void publicAddressSkipsBadEchoServices() {
        // One answers 200 with a page that is no address, the other fails outright; both must be
        // passed over for the next in the list.
        const QStringList bad = {base_ + "api/_test/reply?status=200&kind=html",
                                 base_ + "api/_test/reply?status=500&kind=text"};
        QCOMPARE(QCoro::waitFor(APIs::getPublicIpAddress(bad + QStringList{base_ + "ip"}, 6s)),
                 QString("127.0.0.1"));
        // With no usable service left the result is an empty string, not an error.
        QCOMPARE(
            QCoro::waitFor(APIs::getPublicIpAddress(bad + QStringList{"https://127.0.0.1:1/"}, 6s)),
            QString());
    }
};

// Gives the tests an event loop, which waitFor() and the QTRY macros need, without requiring a
// display.
QTEST_GUILESS_MAIN(BackendTest)
#include "backend_test.moc"
