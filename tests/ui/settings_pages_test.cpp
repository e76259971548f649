// The C++ side of the settings, account, notification and web-view screens:
// the rules each screen applies, as tables (time labels, page titles, the
// web view's navigation verdicts and certificate check against the real dev
// backend's chain, the multi-hop chain's parsing and editing, the rotation
// intervals, the change-password checks and the upload's error text).
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include "../app/dev_backend_process.h"
#include "view/pages/account_page.h"
#include "view/pages/multi_hop_editor.h"
#include "view/pages/notification_time.h"
#include "view/pages/rotation_choice.h"
#include "view/pages/web_view_policy.h"

using namespace tirn;
using Verdict = WebViewPolicy::Verdict;

// The controller's settings as the editors see them: plain properties.
class FakeSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList multiHopServerIds MEMBER multiHopServerIds)
    Q_PROPERTY(bool multiHop MEMBER multiHop)
    Q_PROPERTY(int rotationIntervalMinutes MEMBER rotationIntervalMinutes)
  public:
    // Holds raw values of mixed types, as the parsing has to cope with them: the chain test starts
    // it with a numeric string, a word and a negative number. The tests read the fields directly
    // to see what an editor wrote back through the properties.
    QVariantList multiHopServerIds;
    bool multiHop = false;
    // Starts at 0, which is not an offered interval; the rotation test expects 10 minutes to be
    // shown for it.
    int rotationIntervalMinutes = 0;
};

// Qt Test runs each private slot as a test, and a slot named with the suffix _data fills the table
// for the slot of the same name, which then runs once per row. The two names must stay in step, or
// the rows are lost.
class SettingsPagesTest : public QObject {
    Q_OBJECT

  private slots:
    // The rows sit just below or above a change of unit, and the count is cut down, never rounded:
    // 3599 s is 59.98 minutes and reads "59m ago", 3660 s reads "1h ago".
    void notificationWhen_data() {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("label");
        // A streamed value must have exactly its column's type, so the units are qint64 and the
        // bare numbers below are cast.
        const qint64 minute = 60, hour = 3600, day = 86400;
        QTest::newRow("59 s") << qint64(59) << "Just now";
        QTest::newRow("1 min") << minute << "1m ago";
        QTest::newRow("59 min 59 s") << hour - 1 << "59m ago";
        QTest::newRow("61 min") << hour + minute << "1h ago";
        QTest::newRow("23 h 59 min") << day - minute << "23h ago";
        QTest::newRow("6 d 23 h") << 6 * day + 23 * hour << "6d ago";
        // A negative age puts the creation time 300 s after now, as when two clocks disagree; it
        // must not give a negative count.
        QTest::newRow("in the future") << qint64(-300) << "Just now";
    }
    void notificationWhen() {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, label);
        // A fixed UTC time instead of the real clock keeps the rows exact: 59 s ago is always
        // 09:59:01Z.
        const QDateTime now = QDateTime::fromString("2026-03-12T10:00:00Z", Qt::ISODate);
        const QString created = now.addSecs(-secondsAgo).toString(Qt::ISODate);
        QCOMPARE(tirn::notificationWhen(created, now), label);
    }

    // Past a week the label becomes a date in local time. The expected text goes through
    // toLocalTime too, so the test holds in any time zone: at UTC+13, noon UTC on 5 March is
    // already 06/03/2026.
    void notificationWhenGivesTheDateAfterAWeek() {
        const QDateTime created = QDateTime::fromString("2026-03-05T12:00:00Z", Qt::ISODate);
        const QDateTime now = created.addDays(8);
        // The same moment written with six fractional digits must parse as well.
        QCOMPARE(tirn::notificationWhen("2026-03-05T12:00:00.000000Z", now),
                 created.toLocalTime().toString("dd/MM/yyyy"));
        // Missing or unreadable times give an empty label, not an error or a made-up date.
        QCOMPARE(tirn::notificationWhen("", now), QString());
        QCOMPARE(tirn::notificationWhen("yesterday", now), QString());
    }

    void titleFromUrl_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("title");
        QTest::newRow("sign in") << "https://x.test/Auth/SignIn"
                                 << "Sign In";
        QTest::newRow("register") << "https://x.test/signup?a=1"
                                  << "Create Account";
        // The address contains both "privacy" and "terms", so the result depends on which entry is
        // tried first.
        QTest::newRow("privacy and terms: table order") << "https://x.test/privacy-terms"
                                                        << "Privacy Policy";
        QTest::newRow("conditions") << "https://x.test/page/conditions"
                                    << "Terms and Conditions";
        QTest::newRow("help") << "https://x.test/HELP"
                              << "Help & Support";
        QTest::newRow("none") << "https://x.test/blog"
                              << "Web View";
    }
    void titleFromUrl() {
        QFETCH(QString, url);
        QFETCH(QString, title);
        QCOMPARE(WebViewPolicy::titleFromUrl(url), title);
    }

    // The verdict depends on the address, on whether the user clicked, and on whether the main
    // frame navigates. Rows that differ in one input show which one decides.
    void navigationVerdicts_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("click");
        QTest::addColumn<bool>("mainFrame");
        QTest::addColumn<Verdict>("verdict");
        const QString api = "https://api.tirn.test:8443/";
        QTest::newRow("backend page") << api + "pages/terms" << false << true << Verdict::Load;
        // Without a port, https means 443, while the allowed origin has 8443. The origins differ,
        // so this counts as an ordinary outside link.
        QTest::newRow("backend page, default port elsewhere")
            << "https://api.tirn.test/pages/terms" << true << true << Verdict::OpenOutside;
        // Here the implied 443 does match the allowed origin, which spells the port out.
        QTest::newRow("site page") << "https://www.tirn.test/faq" << true << true << Verdict::Load;
        QTest::newRow("site over http")
            << "http://www.tirn.test/faq" << true << true << Verdict::Refuse;
        QTest::newRow("user info on an allowed host")
            << "https://me:pw@www.tirn.test/" << true << true << Verdict::Refuse;
        QTest::newRow("other https, clicked")
            << "https://example.org/x" << true << true << Verdict::OpenOutside;
        // Leaving for another site takes both a click and the main frame; this row lacks the
        // first, the next one the second.
        QTest::newRow("other https, by the page")
            << "https://example.org/x" << false << true << Verdict::Refuse;
        QTest::newRow("other https in a frame")
            << "https://example.org/x" << true << false << Verdict::Refuse;
        QTest::newRow("mailto clicked")
            << "mailto:help@tirn.test?subject=Hi%20there" << true << true << Verdict::OpenOutside;
        QTest::newRow("tel clicked") << "tel:+15550100" << true << true << Verdict::OpenOutside;
        // From here on, even a click in the main frame does not help: these schemes are neither
        // loaded nor handed outside.
        QTest::newRow("file clicked") << "file:///etc/passwd" << true << true << Verdict::Refuse;
        QTest::newRow("custom scheme clicked")
            << "tirnapp://open?x=1" << true << true << Verdict::Refuse;
        QTest::newRow("javascript") << "javascript:alert(1)" << true << true << Verdict::Refuse;
        QTest::newRow("data") << "data:text/html,hi" << true << true << Verdict::Refuse;
        QTest::newRow("market") << "market://details?id=x" << true << true << Verdict::Refuse;
    }
    void navigationVerdicts() {
        QFETCH(QString, url);
        QFETCH(bool, click);
        QFETCH(bool, mainFrame);
        QFETCH(Verdict, verdict);
        WebViewPolicy policy;
        policy.setAllowedOrigins(
            {QUrl("https://api.tirn.test:8443"), QUrl("https://www.tirn.test:443")});
        QCOMPARE(policy.verdict(QUrl(url), click, mainFrame), verdict);
    }

    // The browser's refusal is overruled only by a chain that verifies
    // against the backend's trust for the page's host: the dev backend's
    // certificate for its own address, never for another name.
    void certificateCheckTrustsTheBackendsCaForItsHostOnly() {
        // Declared before the backend so that it is destroyed after it, since the backend is given
        // a path inside it.
        QTemporaryDir dir;
        test::DevBackendProcess backend(dir.filePath("backend"));
        QVERIFY(backend.start());
        QSslSocket socket;
        // The handshake has to complete although the system does not trust this certificate; the
        // socket is here just to fetch the chain.
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted("127.0.0.1", backend.port());
        QVERIFY(socket.waitForEncrypted(10000));
        const QList<QSslCertificate> chain = socket.peerCertificateChain();
        // An empty chain is refused anyway, so without this check the refusal below could pass for
        // the wrong reason.
        QVERIFY(!chain.isEmpty());

        QVERIFY(!WebViewPolicy::chainVerifies(chain, "127.0.0.1"));  // no extra CA yet
        // The same chain and host get the opposite answer after this line, so the variable has to
        // take effect on calls made after it is set.
        qputenv("TIRNVPN_CA_FILE", backend.ca().toUtf8());
        QVERIFY(WebViewPolicy::chainVerifies(chain, "127.0.0.1"));
        QVERIFY(!WebViewPolicy::chainVerifies(chain, "api.tirnvpn.com"));
        QVERIFY(!WebViewPolicy::chainVerifies({}, "127.0.0.1"));
        // The environment belongs to the whole process, so the extra CA would otherwise stay in
        // force for the tests that follow.
        qunsetenv("TIRNVPN_CA_FILE");
    }

    void multiHopIdsParse() {
        QCOMPARE(MultiHopEditor::parse({"12", "x", -3}), QList<qint64>{12});
        // Rejected entries take no place in the chain: 0 is skipped, 103 becomes the third hop,
        // and 104 falls to the limit of three.
        QCOMPARE(MultiHopEditor::parse({101.0, "102", 0, 103, 104}),
                 (QList<qint64>{101, 102, 103}));
        // A fraction is dropped, not rounded to a neighbouring server's id.
        QCOMPARE(MultiHopEditor::parse({1.5, "", QVariant()}), QList<qint64>{});
    }

    // One continuous sequence: each step starts from the chain the previous one left, so the order
    // of the steps matters.
    void multiHopChainEditing() {
        FakeSettings settings;
        settings.multiHopServerIds = {"12", "x", -3};
        MultiHopEditor editor;
        editor.setController(&settings);
        QCOMPARE(editor.hops(), QList<qint64>{12});

        editor.toggleServer(12);  // out again
        QCOMPARE(editor.count(), 0);
        QVERIFY(!settings.multiHop);
        for (int id : {101, 102, 103, 104})
            editor.toggleServer(id);  // the fourth is ignored
        QCOMPARE(editor.hops(), (QList<qint64>{101, 102, 103}));
        QCOMPARE(settings.multiHopServerIds, (QVariantList{101, 102, 103}));
        // Adding hops has switched multi-hop on; it was still off when the chain was empty.
        QVERIFY(settings.multiHop);
        // Numbers count from 1 and the id may come as text; 0 means the server is not in the
        // chain.
        QCOMPARE(editor.hopNumber("103"), 3);

        editor.toggleServer(102);  // the third becomes hop 2
        QCOMPARE(editor.hopNumber(103), 2);
        QCOMPARE(editor.hopNumber(102), 0);

        editor.reset();
        QCOMPARE(settings.multiHopServerIds, QVariantList{});
        QVERIFY(settings.multiHop);  // never switched off here
        // Brings back the chain as it stood just before the reset, with 102 already removed.
        editor.undo();
        QCOMPARE(settings.multiHopServerIds, (QVariantList{101, 103}));
    }

    void rotationIntervals() {
        FakeSettings settings;
        RotationChoice choice;
        // Stored values that are not offered, 7 and 0, show as 10. The property has no notify
        // signal, so the controller is set again after each assignment.
        for (auto [stored, shown] : {std::pair{7, 10}, {0, 10}, {5, 5}, {15, 15}, {10, 10}}) {
            settings.rotationIntervalMinutes = stored;
            choice.setController(&settings);
            QCOMPARE(choice.selectedMinutes(), shown);
        }
        // The loop ended with 10 stored, so finding 15 proves that the choice was written.
        choice.select(15);
        QCOMPARE(settings.rotationIntervalMinutes, 15);
        choice.select(7);  // not offered: nothing changes
        QCOMPARE(settings.rotationIntervalMinutes, 15);
        QCOMPARE(RotationChoice::description(5), "Maximum privacy — frequent IP changes");
    }

    // Only the first problem is reported, in the order current, new, length, match. The first row
    // breaks several rules at once, while the 7-character row has matching entries so that length
    // alone can fail.
    void passwordChecks_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("problem");
        QTest::newRow("no current") << ""
                                    << ""
                                    << ""
                                    << "Enter your current password!";
        QTest::newRow("no new") << "old"
                                << ""
                                << ""
                                << "Enter your new password!";
        QTest::newRow("7 characters") << "old"
                                      << "1234567"
                                      << "1234567"
                                      << "Password must be at least 8 characters!";
        QTest::newRow("8 characters, mismatch") << "old"
                                                << "12345678"
                                                << "12345679"
                                                << "Passwords do not match!";
        // An empty problem means the change may go ahead; 8 characters is the shortest length
        // accepted.
        QTest::newRow("8 characters") << "old"
                                      << "12345678"
                                      << "12345678"
                                      << "";
    }
    void passwordChecks() {
        QFETCH(QString, current);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, problem);
        QCOMPARE(AccountPage::passwordProblem(current, password, confirmation), problem);
    }

    // A message in a JSON object is shown, and text that is not JSON is shown as it came. JSON
    // without a message, such as the array, and blank text get the general wording instead.
    void uploadErrors() {
        QCOMPARE(AccountPage::uploadError(R"({"message":"Too big"})"), "Too big");
        QCOMPARE(AccountPage::uploadError(R"({"status":"error"})"),
                 "Failed to update profile photo");
        QCOMPARE(AccountPage::uploadError("[1,2]"), "Failed to update profile photo");
        QCOMPARE(AccountPage::uploadError("Bad Gateway"), "Bad Gateway");
        QCOMPARE(AccountPage::uploadError("  "), "Failed to update profile photo");
    }
};

// Runs with a core application, so no display is needed, yet sockets and processes still have the
// application object they rely on.
QTEST_GUILESS_MAIN(SettingsPagesTest)
#include "settings_pages_test.moc"
