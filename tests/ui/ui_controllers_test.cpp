// The C++ side of the views: the theme controller over the real preference
// store, the message kinds, and the flag cache and its waiting state against
// the real dev backend over HTTPS.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>
#include <QTest>

#include "../app/dev_backend_process.h"
#include "controller/pref.h"
#include "controller/theme_controller.h"
#include "utils/flag_cache.h"
#include "view/widgets/flag_request.h"
#include "view/widgets/my_snake_bar.h"

using namespace tirn;
using Kind = MySnakeBar::Kind;

namespace {

// A missing file and an empty one both give empty bytes, so a comparison proves something only
// when the expected bytes are not empty.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // QVERIFY returns from this helper only. The test is marked as failed, but its function runs
    // on after the call.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// An HTTPS server that takes connections and never answers.
class SilentServer {
  public:
    // Borrows the certificate and key that the dev backend keeps in certDir, so a client set up to
    // accept the backend can complete the TLS handshake here too. QSslServer does the handshake by
    // itself; nothing takes the connection after that, so the request stays without a reply. A
    // missing key or a port that cannot be opened ends the whole run, because no test could go on
    // without them.
    explicit SilentServer(const QString& certDir) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate::fromPath(certDir + "/server.pem").value(0));
        QFile key(certDir + "/server.key");
        if (!key.open(QIODevice::ReadOnly)) qFatal("no server key");
        tls.setPrivateKey(QSslKey(&key, QSsl::Rsa));
        server_.setSslConfiguration(tls);
        if (!server_.listen(QHostAddress::LocalHost)) qFatal("the silent server cannot listen");
    }
    QString url(const QString& path) const {
        // The system picks a free port in listen(), so the address exists only once the
        // constructor has run.
        return QString("https://127.0.0.1:%1/%2").arg(server_.serverPort()).arg(path);
    }

  private:
    QSslServer server_;
};

}  // namespace

// One backend serves all the tests, and its request counts run on from test to test; a test
// therefore notes the count before it acts and compares the difference. Stored files are kept
// apart instead, by giving each test folders of its own.
class UiControllersTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Its initialiser uses dir_, which has to stay declared above it; in the reverse order of
    // destruction the backend is also gone before its folder is removed.
    test::DevBackendProcess backend_{dir_.filePath("backend")};

    // The base address ends in a slash, so "nl.svg" is requested as /storage/flags/nl.svg, the
    // path that served() is asked about.
    QString flagUrl(const QString& name) const { return backend_.base() + "storage/flags/" + name; }
    QString freshFolder() {
        // Counts over the whole run (docs1, docs2, ...), so no folder comes back with the
        // preferences or flags of an earlier test.
        static int n = 0;
        const QString folder = dir_.filePath(QString("docs%1").arg(++n));
        QDir().mkpath(folder);
        return folder;
    }

  private slots:
    void initTestCase() {
        qputenv("TIRNVPN_KEY_FILE", dir_.filePath("key").toUtf8());
        // A failure here makes Qt Test skip all the test functions.
        QVERIFY2(backend_.start(), "the dev backend did not start");
        qputenv("TIRNVPN_CA_FILE", backend_.ca().toUtf8());
    }

    // --- theme ---------------------------------------------------------

    void themeChoiceIsStoredAndComesBack() {
        // The inner block closes the first store before a second one opens the same folder, which
        // stands for a restart of the application. waitForWrites() has to come before the block
        // ends, so that the choice is on disk when it is read again.
        const QString folder = freshFolder();
        {
            PreferenceStore store(folder);
            ThemeController theme(store);
            theme.initialize();
            QCOMPARE(theme.isDarkMode(), false);  // nothing stored: light
            QSignalSpy changed(&theme, &ThemeController::isDarkModeChanged);
            theme.setDarkMode(true);
            // Repeats the same value on purpose: the signal count of 1 below shows that only a
            // real change is announced.
            theme.setDarkMode(true);
            QCOMPARE(theme.isDarkMode(), true);
            QCOMPARE(changed.count(), 1);
            QCOMPARE(store.get(pref::dark_mode), std::optional<bool>(true));
            store.waitForWrites();
        }
        PreferenceStore reopened(folder);
        ThemeController theme(reopened);
        QCOMPARE(theme.isDarkMode(), false);  // light until initialised
        theme.initialize();
        QCOMPARE(theme.isDarkMode(), true);
        theme.setDarkMode(false);
        // Compared as an optional, so a stored false is told apart from no stored value; both
        // would look the same through isDarkMode().
        QCOMPARE(reopened.get(pref::dark_mode), std::optional<bool>(false));
    }

    // --- messages --------------------------------------------------------

    void kindIsGuessedFromTheWords_data() {
        // The rows fix the order of the guess: error words first, then success words, and Info
        // when neither is found. "Settings saved" alone is a Success, while the same title with
        // "Upload failed" is an Error.
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("saved, no message") << "Settings saved"
                                           << "" << Kind::Success;
        QTest::newRow("error words win") << "Settings saved"
                                         << "Upload failed" << Kind::Error;
        QTest::newRow("in the message only") << "Profile"
                                             << "Password changed" << Kind::Success;
        QTest::newRow("any case") << "ERROR"
                                  << "" << Kind::Error;
        QTest::newRow("apostrophe") << ""
                                    << "Couldn't reach the server" << Kind::Error;
        QTest::newRow("two words") << "Code"
                                   << "Codes do not match" << Kind::Error;
        QTest::newRow("welcome") << "Welcome back"
                                 << "" << Kind::Success;
        QTest::newRow("neither") << "Servers"
                                 << "Loading the list" << Kind::Info;
        // Plain substring search: a longer word holding a listed one counts.
        QTest::newRow("inside a word") << "Unblocked"
                                       << "" << Kind::Error;
        QTest::newRow("sent in presented") << "Presented"
                                           << "" << Kind::Success;
        // Title and message are searched as one text, here "Try again later", so a phrase may
        // start in the one and end in the other.
        QTest::newRow("across title and message") << "Try"
                                                  << "again later" << Kind::Error;
    }
    void kindIsGuessedFromTheWords() {
        QFETCH(QString, title);
        QFETCH(QString, message);
        QFETCH(Kind, kind);
        QCOMPARE(MySnakeBar::guessKind(title, message), kind);
    }

    void aNewMessageReplacesTheOneShowing() {
        MySnakeBar bar(nullptr);
        QSignalSpy showing(&bar, &MySnakeBar::showingChanged);
        bar.showSuccessSnakeBar("Saved", "All good");
        // This call names no kind, so the bar guesses it from "Upload" and "failed"; the Error
        // kind and the red colour checked below follow from that.
        bar.showSnakeBar("Upload", "failed");
        QVERIFY(bar.showing());
        QCOMPARE(showing.count(), 1);  // never hidden in between
        QCOMPARE(bar.kind(), Kind::Error);
        QCOMPARE(bar.title(), QString("Upload"));
        QCOMPARE(bar.color(), QColor("#EF4444"));
        // Goes up with each message. Since showingChanged stays silent on a replacement, this
        // number is what tells the second message from the first.
        QCOMPARE(bar.serial(), 2);
        bar.dismiss();
        QVERIFY(!bar.showing());
        // Left alone, a message goes after its time.
        bar.showInfoSnakeBar("Note", "");
        // Runs the event loop until the bar's own timer hides the message, for ten real seconds at
        // most.
        QTRY_VERIFY_WITH_TIMEOUT(!bar.showing(), 10000);
    }

    // --- flag cache ------------------------------------------------------

    void cacheFileNames_data() {
        // A cache file's name is the flag's address in URL-safe Base64 with its padding. Only a
        // name in exactly that form is accepted.
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("address");  // empty: not a cache file
        QTest::newRow("padded") << "aHR0cHM6Ly9hLmIvYy5zdmc="
                                << "https://a.b/c.svg";
        // The "?" and "~" in this address bring out "_" and "-", the two characters in which the
        // alphabets differ. The standard one has "/" there, which cannot be part of a file name.
        QTest::newRow("url alphabet") << "aHR0cHM6Ly94L2E_Yj1-fn4_Pg=="
                                      << "https://x/a?b=~~~?>";
        // The first row's name without its "=". A lenient decoder would read it, but encodeName()
        // would not write it, so it is refused.
        QTest::newRow("padding missing") << "aHR0cHM6Ly9hLmIvYy5zdmc"
                                         << "";
        QTest::newRow("standard alphabet") << "aHR0cHM6Ly94L2E/Yj1+fn4/Pg=="
                                           << "";
        QTest::newRow("not base64") << "de.svg"
                                    << "";
        // Decodes to the single byte 0xFF, which does not occur in UTF-8.
        QTest::newRow("not UTF-8") << "_w=="
                                   << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void cacheFileNames() {
        QFETCH(QString, fileName);
        QFETCH(QString, address);
        const std::optional<QString> decoded = FlagCache::decodeName(fileName);
        QCOMPARE(decoded.value_or(QString()), address);
        // Encoding has to give back the very same name, or a flag saved under one name would be
        // looked up under another.
        if (!address.isEmpty()) QCOMPARE(FlagCache::encodeName(address), fileName);
    }

    void startUpLoadsOnlyGoodCacheFiles() {
        const QString docs = freshFolder();
        const QString cache = docs + "/flag_cache";
        // A folder whose name would pass as a cache file, to show that names alone are not enough.
        // mkpath() creates flag_cache on the way, which the writeFile() calls below rely on.
        QDir().mkpath(cache + "/" + FlagCache::encodeName("https://x/dir.svg"));
        writeFile(cache + "/" + FlagCache::encodeName("https://x/good.svg"), "<svg/>");
        // An empty file is not taken as a picture, so that flag counts as not cached and can be
        // fetched again.
        writeFile(cache + "/" + FlagCache::encodeName("https://x/empty.svg"), "");
        writeFile(cache + "/not-base64!.svg", "<svg/>");
        // Built after the files are in place, because init() is what reads the folder.
        FlagCache flags(nullptr);
        flags.init(docs);
        QCOMPARE(flags.directory(), cache);
        QCOMPARE(flags.bytes("https://x/good.svg"), QByteArray("<svg/>"));
        QVERIFY(!flags.contains("https://x/empty.svg"));
        QVERIFY(!flags.contains("https://x/dir.svg"));

        FlagCache fresh(nullptr);
        fresh.init(freshFolder() + "/nested/docs");  // made with its parents
        QVERIFY(QFileInfo(fresh.directory()).isDir());
    }

    void manyAsksForOneFlagStartOneDownload() {
        const QString docs = freshFolder();
        FlagCache flags(nullptr);
        flags.init(docs);
        QSignalSpy cached(&flags, &FlagCache::flagCached);
        const QString url = flagUrl("nl.svg");
        const int before = backend_.served("GET /storage/flags/nl.svg");
        flags.ensureFlagCached(url);
        // Follows the first call with no return to the event loop between them, so the first
        // download cannot have finished and this call has to join it.
        flags.ensureFlagCached(url);
        QVERIFY(flags.isInFlight(url));
        QTRY_COMPARE(cached.count(), 1);
        QCOMPARE(cached.at(0).at(0).toString(), url);
        // By the time flagCached is seen, the address has already left the set of running
        // downloads.
        QVERIFY(!flags.isInFlight(url));
        flags.ensureFlagCached(url);  // cached now: nothing to fetch
        // Three calls, one request: the second found the download running, the third found the
        // flag cached.
        QTRY_COMPARE(backend_.served("GET /storage/flags/nl.svg"), before + 1);

        const QByteArray served = fileBytes(TIRN_FIXTURES "/backend/flags/nl.svg");
        // The same bytes are expected in memory and on disk, unchanged from what the backend sent.
        QCOMPARE(flags.bytes(url), served);
        QCOMPARE(fileBytes(docs + "/flag_cache/" + FlagCache::encodeName(url)), served);
        QVERIFY(flags.imageSource(url).startsWith("image://flags/"));

        // The disk copy is there at the next start.
        FlagCache next(nullptr);
        // This cache is never asked to fetch, so the bytes can come only from the file.
        next.init(docs);
        QCOMPARE(next.bytes(url), served);
    }

    void aFailedDownloadCachesNothingAndIsTriedAgain() {
        const QString docs = freshFolder();
        FlagCache flags(nullptr);
        flags.init(docs);
        QSignalSpy failed(&flags, &FlagCache::flagFailed);
        // The backend has no flag of this name, so the download ends in an error.
        const QString url = flagUrl("zz.svg");
        const int before = backend_.served("GET /storage/flags/zz.svg");
        flags.ensureFlagCached(url);
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY(!flags.contains(url));
        QVERIFY(!flags.isInFlight(url));
        // A failure may not leave a file behind, not even a partial one, since the next init()
        // would try to load it.
        QCOMPARE(QDir(docs + "/flag_cache").entryList(QDir::Files).size(), 0);
        // A failure is not remembered: the second ask goes to the backend again, which makes two
        // requests in all.
        flags.ensureFlagCached(url);
        QTRY_COMPARE(failed.count(), 2);
        QTRY_COMPARE(backend_.served("GET /storage/flags/zz.svg"), before + 2);
    }

    void onlyHttpsAddressesAreFetched_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("http") << "http://127.0.0.1:1/storage/flags/de.svg";
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("relative") << "storage/flags/de.svg";
    }
    void onlyHttpsAddressesAreFetched() {
        QFETCH(QString, url);
        FlagCache flags(nullptr);
        QSignalSpy failed(&flags, &FlagCache::flagFailed);
        flags.ensureFlagCached(url);
        // Compared at once, without waiting: the refusal is signalled inside ensureFlagCached()
        // itself, before any request is started. The cache needs no init() for this.
        QCOMPARE(failed.count(), 1);
        QVERIFY(!flags.isInFlight(url));
    }

    // --- the waiting state of a flag view -----------------------------------

    void aFlagViewWaitsForItsPicture() {
        FlagCache flags(nullptr);
        flags.init(freshFolder());
        FlagRequest request(&flags, nullptr);
        QCOMPARE(request.status(), FlagRequest::Status::Empty);
        request.setUrl(flagUrl("jp.svg"));
        QCOMPARE(request.status(), FlagRequest::Status::Waiting);
        // The request moves on by itself when the cache reports the flag; nothing asks it again.
        QTRY_COMPARE(request.status(), FlagRequest::Status::Ready);
        QCOMPARE(request.source(), flags.imageSource(flagUrl("jp.svg")));

        FlagRequest second(&flags, nullptr);  // cached: ready at once
        second.setUrl(flagUrl("jp.svg"));
        QCOMPARE(second.status(), FlagRequest::Status::Ready);

        // Reuses a request that is already showing a flag. When the new address fails, the source
        // has to become empty, or the old country's flag would stay on view for the new one.
        request.setUrl(flagUrl("zz.svg"));
        QTRY_COMPARE(request.status(), FlagRequest::Status::Failed);
        QVERIFY(request.source().isEmpty());
    }

    void aFlagViewGivesUpOnADownloadThatHangs() {
        // Declared first, so it outlives the cache and the request that still has a connection to
        // it. The folder of the backend's CA file also holds the server certificate and key.
        SilentServer silent(QFileInfo(backend_.ca()).path());
        FlagCache flags(nullptr);
        flags.init(freshFolder());
        FlagRequest request(&flags, nullptr);
        // Set before the address, as the wait begins with setUrl(). At 300 ms it ends well inside
        // the five seconds QTRY_COMPARE allows by default.
        request.setGiveUpMs(300);
        request.setUrl(silent.url("de.svg"));
        QTRY_COMPARE(request.status(), FlagRequest::Status::Failed);
        QVERIFY(flags.isInFlight(silent.url("de.svg")));  // the download itself goes on
    }
};

// Runs with a QCoreApplication, so no display is needed; flags are compared as bytes and colours
// as values, and nothing is drawn.
QTEST_GUILESS_MAIN(UiControllersTest)
#include "ui_controllers_test.moc"
