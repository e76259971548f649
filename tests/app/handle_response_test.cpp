/*
 * Feeds raw status codes and bodies straight into ApiClient::handleResponse and checks the status,
 * the text shown and whether the stored token survives. Nothing is sent, so the base URL only has
 * to be well formed. The remaining tests cover the header map, the encoding of request fields and
 * the building of icon URLs. Each case opens a store on its own temporary folder, so a token
 * cleared in one row cannot affect the next.
 */
#include <QTemporaryDir>
#include <QTest>

#include "controller/pref.h"
#include "data/api/api_client.h"
#include "utils/my_helper.h"

using namespace tirn;

class HandleResponseTest : public QObject {
    Q_OBJECT
    QTemporaryDir keys_;
  private slots:
    // Set before the first PreferenceStore is created, so the key file lies in a temporary folder
    // that outlives all the stores.
    void initTestCase() { qputenv("TIRNVPN_KEY_FILE", keys_.filePath("key").toUtf8()); }

    void replies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("isLogin");
        QTest::addColumn<int>("resultStatus");
        QTest::addColumn<QString>("resultBody");
        QTest::addColumn<bool>("tokenCleared");

        // The lists are joined as they stand in the body. QJsonObject sorts its keys, so reading
        // the fields through it would put email first and give "bad, used, taken".
        QTest::newRow("422 field lists in the backend's order")
            << 422
            << QByteArray(
                   R"({"status":"error","message":"Invalid","data":{"username":["taken"],"email":["bad","used"]}})")
            << false << 422 << "taken, bad, used" << false;
        QTest::newRow("400 empty list with message")
            << 400 << QByteArray(R"({"status":"error","message":"Nope","data":[]})") << false << 400
            << "Nope" << false;
        QTest::newRow("400 empty list without message")
            << 400 << QByteArray(R"({"status":"error","data":[]})") << false << 400
            << "Error occurred" << false;
        // Items that are not strings are written as compact JSON: 2 stays 2 and the object becomes
        // {"k":1}.
        QTest::newRow("list data")
            << 400 << QByteArray(R"({"status":"error","data":["a",2,{"k":1}]})") << false << 400
            << R"(a, 2, {"k":1})" << false;
        QTest::newRow("object with scalar values")
            << 409 << QByteArray(R"({"status":"error","data":{"b":"x","a":["y"]}})") << false << 409
            << "x, y" << false;
        // The data is used only when the status is "error"; with "fail" the "z" is ignored and the
        // message is shown.
        QTest::newRow("not an error: the message")
            << 403 << QByteArray(R"({"status":"fail","message":"Forbidden","data":["z"]})") << false
            << 403 << "Forbidden" << false;
        // What clears the token is a 401 whose body has a message but no "error" status. The next
        // two rows change one condition each, the login flag and then the envelope, and the token
        // stays.
        QTest::newRow("401 message on a GET clears the token")
            << 401 << QByteArray(R"({"message":"Unauthenticated."})") << false << 401
            << "Unauthenticated." << true;
        QTest::newRow("the same 401 to the login keeps it")
            << 401 << QByteArray(R"({"message":"Unauthenticated."})") << true << 401
            << "Unauthenticated." << false;
        QTest::newRow("401 error envelope keeps it")
            << 401 << QByteArray(R"({"status":"error","message":"Wrong PIN"})") << false << 401
            << "Wrong PIN" << false;
        // An unreadable 401 gets a different fallback text from the 500 below, and neither shows
        // the raw body.
        QTest::newRow("401 not JSON")
            << 401 << QByteArray("Unauthorized") << false << 401 << "Validation error" << false;
        QTest::newRow("500 HTML") << 500 << QByteArray("<html><body>oops</body></html>") << false
                                  << 500 << "Error occurred" << false;
        // Valid JSON, but a list at the top level where an object is needed. The expected 503 is
        // the reply that the catch in replies() puts in place of an exception.
        QTest::newRow("500 JSON list is unreadable") << 500 << QByteArray("[1,2]") << false << 503
                                                     << "connection_to_api_server_failed" << false;
        // A successful body is re-encoded compactly: the spaces go, while the accented letter
        // stays as it is and is not escaped.
        QTest::newRow("200 JSON") << 200 << QByteArray(R"({ "a" : [1, "é"] })") << false << 200
                                  << QString::fromUtf8(R"({"a":[1,"é"]})") << false;
        // Plain text is turned into a quoted JSON string, so the caller still gets a body it can
        // parse.
        QTest::newRow("200 not JSON") << 200 << QByteArray("plain \"text\"") << false << 200
                                      << "\"plain \\\"text\\\"\"" << false;
    }
    void replies() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, isLogin);
        QFETCH(int, resultStatus);
        QFETCH(QString, resultBody);
        QFETCH(bool, tokenCleared);

        QTemporaryDir dir;
        PreferenceStore store(dir.path());
        // Stored before the client is built, because the client takes its Authorization header
        // from the store at construction.
        store.set(pref::bearer_token, "tok");
        ApiClient client(store, "https://127.0.0.1:1/");
        ApiResponse r;
        try {
            r = client.handleResponse(status, body, "application/json; charset=utf-8", isLogin);
        } catch (const std::exception&) {
            r = {503, "connection_to_api_server_failed"};  // what the request path makes of it
        }
        QCOMPARE(r.statusCode, resultStatus);
        QCOMPARE(r.body, resultBody);
        // A cleared token reads back as an empty string.
        QCOMPARE(store.get(pref::bearer_token), tokenCleared ? QString("") : QString("tok"));
        // Headers held in memory keep the old token until a reload.
        QCOMPARE(client.mainHeaders().value("Authorization"), QString("Bearer tok"));
    }

    void charsetFromTheContentType() {
        QTemporaryDir dir;
        PreferenceStore store(dir.path());
        ApiClient client(store, "https://127.0.0.1:1/");
        // The byte 0xe9 is é in ISO-8859-1 but is not valid UTF-8 in this position, so the
        // expected text appears only if the charset in the header is obeyed. The byte is appended
        // separately to keep it independent of the source file's encoding.
        ApiResponse r =
            client.handleResponse(400, QByteArray(R"({"message":"caf)") + char(0xe9) + "\"}",
                                  "application/json; charset=ISO-8859-1", false);
        QCOMPARE(r.body, QString::fromUtf8("café"));
    }

    void headersAndFieldOrder() {
        QTemporaryDir dir;
        PreferenceStore store(dir.path());
        ApiClient client(store, "https://127.0.0.1:1/");
        QCOMPARE(client.mainHeaders().value("Authorization"), QString("Bearer "));
        store.set(pref::bearer_token, "new");
        // Without `true` the header map keeps the token it already had, even though the store
        // holds a new one; only the next call with `true` reads it again.
        client.updateHeader();
        QCOMPARE(client.mainHeaders().value("Authorization"), QString("Bearer "));
        client.updateHeader(true);
        QCOMPARE(client.mainHeaders().value("Authorization"), QString("Bearer new"));
        QCOMPARE(client.mainHeaders().value("Content-Type"), QString("application/json"));
        // The keys are deliberately out of alphabetical order: the encoder must keep z, a, m as
        // given, write the bool as a JSON true and escape the inner quotes.
        const Fields fields = {{"z", "1"}, {"a", true}, {"m", QJsonValue("\"q\"")}};
        QCOMPARE(ApiClient::encodeFields(fields),
                 QByteArray("{\"z\":\"1\",\"a\":true,\"m\":\"\\\"q\\\"\"}"));
    }

    void iconUrls() {
        const QString base = "https://api.example.net/";
        QCOMPARE(MyHelper::buildIconUrl(QString("flags/de.png"), base),
                 QString("https://api.example.net/flags/de.png"));
        // The base ends in a slash and the path begins with one; the result must contain just one.
        // An absolute URL, as in the next check, is returned without the base.
        QCOMPARE(MyHelper::buildIconUrl(QString("/flags/de.png"), base),
                 QString("https://api.example.net/flags/de.png"));
        QCOMPARE(MyHelper::buildIconUrl(QString("https://cdn.example/x.png"), base),
                 QString("https://cdn.example/x.png"));
        // An empty path and a missing one both give no URL, not the bare base address.
        QCOMPARE(MyHelper::buildIconUrl(QString(""), base), std::nullopt);
        QCOMPARE(MyHelper::buildIconUrl(std::nullopt, base), std::nullopt);
        // The result is a path relative to the API base, without a leading slash.
        QCOMPARE(MyHelper::notificationReadUrl("12"), QString("api/notifications/12/read"));
    }
};

QTEST_GUILESS_MAIN(HandleResponseTest)
#include "handle_response_test.moc"
