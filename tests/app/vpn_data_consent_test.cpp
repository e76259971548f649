// The one-time data-collection consent: what counts as given, asking through
// the installed asker, and one question for callers that come together.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorosignal.h>

#include "controller/pref.h"
#include "controller/vpn_data_consent.h"

using namespace tirn;

namespace {

// A dialog held open until the test answers it.
class PendingDialog : public QObject {
    Q_OBJECT
  public:
    int shown = 0;
    void answer(bool agreed) { emit answered(agreed); }
  signals:
    void answered(bool agreed);
};

// The counter goes up before the first suspension, so a test can read it right after asking. The
// task then sleeps until answered() is emitted and returns the value the signal carries; the
// dialog must live until then.
QCoro::Task<bool> askThrough(PendingDialog* dialog) {
    ++dialog->shown;
    const bool agreed = co_await qCoro(dialog, &PendingDialog::answered);
    co_return agreed;
}

// Has no suspension point, so the answer is ready when the call returns. The parameters are copied
// into the coroutine, which keeps it independent of the lambda that calls it.
QCoro::Task<bool> answerAtOnce(int* asked, bool agreed) {
    ++*asked;
    co_return agreed;
}

}  // namespace

class VpnDataConsentTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

  private slots:
    void onlyTheStoredBooleanTrueCounts_data() {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("given");
        // Undefined serves as the mark for "write nothing"; the test skips the store write for it.
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("false") << QJsonValue(false) << false;
        QTest::newRow("the text true") << QJsonValue("true") << false;
        QTest::newRow("the number 1") << QJsonValue(1) << false;
        QTest::newRow("true") << QJsonValue(true) << true;
    }
    void onlyTheStoredBooleanTrueCounts() {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, given);
        // Each row names its own path under the shared directory, so a consent stored by one row
        // cannot leak into the next.
        PreferenceStore store(dir_.filePath(QTest::currentDataTag()));
        if (!stored.isUndefined()) store.write("vpn_data_consent_given", stored);
        VpnDataConsent consent(store, "https://example.net");
        QCOMPARE(consent.hasConsent(), given);
        int asked = 0;
        consent.setAsker([&asked] { return answerAtOnce(&asked, false); });
        QCOMPARE(QCoro::waitFor(consent.ensureConsent()), given);
        // A stored consent must not bring up the question; anything else asks exactly once.
        QCOMPARE(asked, given ? 0 : 1);
    }

    void declineStoresNothingAndAsksAgainAgreeIsKept() {
        PreferenceStore store(dir_.filePath("answers"));
        VpnDataConsent consent(store, "https://example.net");
        QVERIFY(!QCoro::waitFor(consent.ensureConsent()));  // nobody to ask: not given

        int asked = 0;
        bool answer = false;
        // Captures by reference, so changing "answer" further down changes what the same asker
        // replies.
        consent.setAsker([&] { return answerAtOnce(&asked, answer); });
        QVERIFY(!QCoro::waitFor(consent.ensureConsent()));
        QVERIFY(!store.contains("vpn_data_consent_given"));
        QVERIFY(!QCoro::waitFor(consent.ensureConsent()));
        QCOMPARE(asked, 2);

        answer = true;
        QSignalSpy changed(&consent, &VpnDataConsent::consentChanged);
        QVERIFY(QCoro::waitFor(consent.ensureConsent()));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(store.read("vpn_data_consent_given"), QJsonValue(true));
        QVERIFY(QCoro::waitFor(consent.ensureConsent()));
        // Two refusals and one agreement make three questions. The last ensureConsent() above is
        // answered from the store and adds none.
        QCOMPARE(asked, 3);
    }

    void callersThatComeTogetherShareOneDialog() {
        PreferenceStore store(dir_.filePath("together"));
        VpnDataConsent consent(store, "https://example.net");
        PendingDialog dialog;
        consent.setAsker([&dialog] { return askThrough(&dialog); });
        std::optional<bool> splash, connect;
        auto first = consent.ensureConsent().then([&](bool v) { splash = v; });
        auto second = consent.ensureConsent().then([&](bool v) { connect = v; });
        // The second caller has joined the open question instead of showing another. Both then get
        // the one answer given below.
        QCOMPARE(dialog.shown, 1);
        dialog.answer(true);
        QTRY_VERIFY(splash && connect);
        QVERIFY(*splash && *connect);
        QCOMPARE(dialog.shown, 1);
    }

    void noticeLinks() {
        PreferenceStore store(dir_.filePath("links"));
        VpnDataConsent consent(store, "https://maker.example/");
        QCOMPARE(consent.privacyPageUrl(), QString("https://maker.example/page/privacy-policy"));
        QCOMPARE(consent.termsPageUrl(),
                 QString("https://maker.example/page/terms-and-conditions"));
        // A text of blanks only counts as not set, so the default page stays. A real address
        // replaces it, trimmed of its surrounding blanks.
        store.set(pref::terms_condition, "   ");
        QCOMPARE(consent.termsPageUrl(),
                 QString("https://maker.example/page/terms-and-conditions"));
        store.set(pref::terms_condition, " https://backend.example/terms ");
        QCOMPARE(consent.termsPageUrl(), QString("https://backend.example/terms"));
    }

    // Qt Test runs this before the first test although it is declared last, so the variable is set
    // before any store is created.
    void initTestCase() { qputenv("TIRNVPN_KEY_FILE", dir_.filePath("key").toUtf8()); }
};

QTEST_GUILESS_MAIN(VpnDataConsentTest)
#include "vpn_data_consent_test.moc"
