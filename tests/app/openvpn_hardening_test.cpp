// The DNS and IPv6 hardening around an OpenVPN connection: the service
// requests it makes (recorded) and the Windows tools it runs (the recording
// shims on PATH, answering from a scenario per case).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "log_capture.h"
#include "service/openvpn_hardening.h"
#include "shim_calls.h"

using namespace tirn;
using namespace std::chrono_literals;

// Every case drives a fresh OpenVpnHardening and then reads back what it left behind: requests in
// sent_, tool runs in calls.jsonl, log lines in a LogCapture and the guard file on disk. The tools
// are separate processes, so they share the scenario and call log with the test through files in
// dir_, found by environment variables. init() clears this state between cases.
class OpenVpnHardeningTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    // Requests are kept in the order they were sent, and the tests compare the whole list, so an
    // extra, missing or reordered request fails.
    QStringList sent_;

    // The callback captures `this`, so the object must not outlive the test. Calls such as
    // `waitFor(hardening().setVpnDns())` work because the temporary lives until the full
    // expression ends, after waitFor has returned. The 10ms keeps the configured wait short.
    OpenVpnHardening hardening() {
        return OpenVpnHardening(
            [this](QString command) -> QCoro::Task<std::optional<QString>> {
                sent_ << command;
                co_return QStringLiteral("OK");
            },
            HardeningTimings{10ms});
    }
    // Each call replaces the whole file, so rules never add up between calls. The QFile closes on
    // return, which flushes the rules to disk before any tool is started.
    void scenario(const QJsonArray& rules) {
        QFile file(dir_.filePath("scenario.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(QJsonObject{{"rules", rules}}).toJson());
    }
    static QJsonObject answer(const char* tool, const char* match, const char* out) {
        return QJsonObject{{"tool", tool}, {"match", match}, {"stdout", out}};
    }
    // "tool arg|arg|...", so an argument's spaces stay visible.
    QStringList calls() { return test::shimCalls(dir_.filePath("calls.jsonl"), u'|'); }
    // The blank after the name keeps a tool from matching another whose name merely begins the
    // same way.
    QStringList callsOf(const QString& tool) {
        QStringList out;
        for (const QString& c : calls())
            if (c.startsWith(tool + ' ')) out << c;
        return out;
    }
    QString guardFile() { return dir_.filePath("local/TirnVPN/ipv6_guard.txt"); }
    // Opening a QFile does not create folders, so the path below the redirected LOCALAPPDATA has
    // to be made first.
    void writeGuard(const QByteArray& text) {
        QVERIFY(QDir().mkpath(QFileInfo(guardFile()).path()));
        QFile file(guardFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

  private slots:
    // Child processes inherit these variables, so they must be set before the first tool runs.
    // Pointing LOCALAPPDATA into the temporary folder also keeps the tests away from the guard
    // file of the account running them.
    void initTestCase() {
        qputenv("WINSHIM_LOG", dir_.filePath("calls.jsonl").toUtf8());
        qputenv("WINSHIM_SCENARIO", dir_.filePath("scenario.json").toUtf8());
        qputenv("LOCALAPPDATA", dir_.filePath("local").toUtf8());
    }
    // Qt Test calls this before every test function and every data row. The empty scenario matters
    // as much as the removed files: an answer left from the previous case could make a tool report
    // adapters again.
    void init() {
        sent_.clear();
        QFile::remove(dir_.filePath("calls.jsonl"));
        QFile::remove(guardFile());
        scenario({});
    }

    void serviceRequests_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("request");
        QTest::newRow("lock with ports") << 0 << "DNS_LOCK|53,853";
        QTest::newRow("lock, no ports: no separator") << 1 << "DNS_LOCK";
        QTest::newRow("unlock ignores ports") << 2 << "DNS_UNLOCK";
        QTest::newRow("block IPv6") << 3 << "BLOCK_IPV6_OUT";
        QTest::newRow("unblock IPv6") << 4 << "UNBLOCK_IPV6_OUT";
    }
    void serviceRequests() {
        QFETCH(int, which);
        QFETCH(QString, request);
        OpenVpnHardening h = hardening();
        std::optional<QString> reply;
        // The number in the row selects the call, since the calls differ in method and arguments.
        // Case 2 passes "53" on purpose to show that the unlock request carries no ports.
        switch (which) {
            case 0:
                reply = QCoro::waitFor(h.setDnsLock(true, "53,853"));
                break;
            case 1:
                reply = QCoro::waitFor(h.setDnsLock(true, ""));
                break;
            case 2:
                reply = QCoro::waitFor(h.setDnsLock(false, "53"));
                break;
            case 3:
                reply = QCoro::waitFor(h.setIpv6OutBlocked(true));
                break;
            case 4:
                reply = QCoro::waitFor(h.setIpv6OutBlocked(false));
                break;
        }
        QCOMPARE(sent_, QStringList{request});
        QCOMPARE(reply, std::optional<QString>("OK"));
    }

    // The adapter list arrives as raw PowerShell text. The blank line must not become an adapter,
    // and "  OpenVPN DCO 2 \r" must be trimmed at the ends but keep its inner spaces. Two names
    // times IPv4 and IPv6 give exactly four netsh calls.
    void everyVpnAdapterUpGetsMetricOne() {
        scenario({answer("powershell", "Get-NetAdapter", "TirnVPN TAP\r\n\r\n  OpenVPN DCO 2 \r\n"),
                  answer("nslookup", ".", "Server: x\nAddress: 10.8.0.1\n")});
        test::LogCapture logs;
        QCoro::waitFor(hardening().setVpnDns());
        QCOMPARE(callsOf("netsh"),
                 (QStringList{"netsh interface|ip|set|interface|TirnVPN TAP|metric=1",
                              "netsh interface|ipv6|set|interface|TirnVPN TAP|metric=1",
                              "netsh interface|ip|set|interface|OpenVPN DCO 2|metric=1",
                              "netsh interface|ipv6|set|interface|OpenVPN DCO 2|metric=1"}));
        QVERIFY(logs.contains("[TirnVPN] Set metric=1 on VPN adapter \"TirnVPN TAP\""));
        QVERIFY(logs.contains("[TirnVPN] Set metric=1 on VPN adapter \"OpenVPN DCO 2\""));
        // The cache is flushed twice, each time through the service and, as the next check shows,
        // with ipconfig too.
        QCOMPARE(sent_, (QStringList{"FLUSH_DNS", "FLUSH_DNS"}));
        QCOMPARE(callsOf("ipconfig").size(), 2);
        QVERIFY(logs.contains("[TirnVPN] DNS verification SUCCESS"));
        QVERIFY(logs.lines().last().endsWith(
            "[TirnVPN] DNS hardening complete (OpenVPN manages adapter DNS)"));
    }

    // With no rule for powershell there are no adapter names, so the metric step is skipped while
    // the flushes and the lookup still run. A lookup without an address is logged as inconclusive
    // and does not stop the sequence.
    void noAdapterStillFlushesAndVerifies() {
        scenario({answer("nslookup", ".", "*** cannot find")});
        test::LogCapture logs;
        QCoro::waitFor(hardening().setVpnDns());
        QVERIFY(callsOf("netsh").isEmpty());
        QCOMPARE(sent_, (QStringList{"FLUSH_DNS", "FLUSH_DNS"}));
        QCOMPARE(logs.count("[TirnVPN] DNS cache flushed"), 2);
        QVERIFY(logs.contains("[TirnVPN] DNS verification inconclusive (may still work): "));
        QVERIFY(logs.contains("[TirnVPN] DNS hardening complete (OpenVPN manages adapter DNS)"));
    }

    void diagnosticWritesEverySectionInOrder() {
        // Only the TCP probe has a powershell answer, so the DNS servers section stays empty. The
        // nslookup rule fills stderr alone, which is why its section shows an empty line and then
        // "stderr:".
        scenario({answer("route", ".", "0.0.0.0 0.0.0.0 10.8.0.1\r\n"),
                  answer("powershell", "TcpTestSucceeded", "True\r\n"),
                  QJsonObject{{"tool", "nslookup"}, {"stderr", "Non-authoritative"}}});
        test::LogCapture logs;
        QCoro::waitFor(hardening().runPostConnectDiagnostic());
        const QStringList heads = {"[DIAG] ============ POST-CONNECT DIAGNOSTIC ============",
                                   "[DIAG] ROUTE TABLE:\n0.0.0.0 0.0.0.0 10.8.0.1",
                                   "[DIAG] DNS SERVERS:\n",
                                   "[DIAG] PING 1.1.1.1:\n",
                                   "[DIAG] NSLOOKUP:\n\nstderr:Non-authoritative",
                                   "[DIAG] TCP 8.8.8.8:443: True",
                                   "[DIAG] ============ END DIAGNOSTIC ============"};
        // Comparing the sizes first catches extra lines and also ends the test before the loop
        // could index past the captured ones.
        QCOMPARE(logs.lines().size(), heads.size());
        for (qsizetype i = 0; i < heads.size(); ++i)
            QVERIFY2(logs.lines()[i].startsWith(heads[i]), qPrintable(logs.lines()[i]));
        QVERIFY(callsOf("ping").contains("ping -n|3|1.1.1.1"));
        QVERIFY(sent_.isEmpty());  // the diagnostic changes nothing
    }

    // Three situations run in one function, so init() does not reset anything between them; sent_,
    // the guard file and the scenario are changed by hand where the next step needs it.
    void startUpCleanUp() {
        // A running core keeps its guards: nothing is sent, the file stays.
        writeGuard("Ethernet\n");
        // The process list shows the name in capitals while the filter uses lower case, so the
        // comparison must ignore case. Missing the match would lift the guards under a live
        // connection.
        scenario({answer("tasklist", "IMAGENAME eq vpncore.exe",
                         "VPNCORE.EXE                   4242 Services    0    9,000 K\r\n")});
        QCoro::waitFor(hardening().cleanupStaleGuards());
        QVERIFY(sent_.isEmpty());
        QVERIFY(QFile::exists(guardFile()));

        // No core, no guard file: only the IPv6 block is lifted.
        QFile::remove(guardFile());
        // When nothing matches, tasklist still prints a message, so output alone must not be taken
        // for a running core. This scenario also stays in force for the last part.
        scenario({answer("tasklist", ".", "INFO: No tasks are running which match.\r\n")});
        QCoro::waitFor(hardening().cleanupStaleGuards());
        QCOMPARE(sent_, QStringList{"UNBLOCK_IPV6_OUT"});

        // Blank lines skipped, names trimmed, then the file is gone.
        sent_.clear();
        writeGuard("  Ethernet 2 \r\n\r\n   \nWi-Fi\n");
        test::LogCapture logs;
        QCoro::waitFor(hardening().cleanupStaleGuards());
        // The general block is lifted first, then the adapters follow in file order. "  Ethernet 2
        // \r" is sent as "Ethernet 2".
        QCOMPARE(sent_, (QStringList{"UNBLOCK_IPV6_OUT", "ENABLE_IPV6_ADAPTER|Ethernet 2",
                                     "ENABLE_IPV6_ADAPTER|Wi-Fi"}));
        QVERIFY(logs.contains("[TirnVPN] Restored IPv6 left off on \"Ethernet 2\""));
        QVERIFY(!QFile::exists(guardFile()));
    }
};

QTEST_GUILESS_MAIN(OpenVpnHardeningTest)
#include "openvpn_hardening_test.moc"
