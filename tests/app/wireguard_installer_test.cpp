// What installing WireGuard relies on before anything downloaded runs: the
// installer address (https only; anything else is refused and the default
// used) and publisher settings, and the signature seam, which refuses on
// this system whatever the file.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "log_capture.h"
#include "platform/installer_signature.h"
#include "utils/app_settings.h"

using namespace tirn;

namespace {

const QString kDefaultInstaller =
    QStringLiteral("https://download.wireguard.com/windows-client/wireguard-installer.exe");
constexpr char kInstallerEnv[] = "TIRNVPN_WIREGUARD_INSTALLER_URL";
constexpr char kSignerEnv[] = "TIRNVPN_WIREGUARD_SIGNER_SUBJECT";

}  // namespace

class WireguardInstallerTest : public QObject {
    Q_OBJECT
  private slots:
    void cleanup() {
        qunsetenv(kInstallerEnv);
        qunsetenv(kSignerEnv);
    }

    void installerAddress_data() {
        QTest::addColumn<QString>("set");  // empty: not set
        QTest::addColumn<QString>("used");
        QTest::addColumn<bool>("refused");
        QTest::newRow("not set: the project's download host") << "" << kDefaultInstaller << false;
        QTest::newRow("https mirror") << "https://mirror.example.net/wg/installer.exe"
                                      << "https://mirror.example.net/wg/installer.exe" << false;
        QTest::newRow("plain http")
            << "http://mirror.example.net/installer.exe" << kDefaultInstaller << true;
        QTest::newRow("http with credentials")
            << "http://user:secret@mirror.example.net/i.exe" << kDefaultInstaller << true;
        QTest::newRow("a local file") << "file:///tmp/installer.exe" << kDefaultInstaller << true;
        QTest::newRow("https without a host") << "https:installer.exe" << kDefaultInstaller << true;
        QTest::newRow("a bare path") << "C:\\Temp\\installer.exe" << kDefaultInstaller << true;
    }
    void installerAddress() {
        QFETCH(QString, set);
        QFETCH(QString, used);
        QFETCH(bool, refused);
        if (!set.isEmpty()) qputenv(kInstallerEnv, set.toUtf8());
        test::LogCapture log;
        QCOMPARE(AppSettings::instance().wireguardInstallerUrl(), used);
        const QString refusal = QStringLiteral(
            "[TirnVPN] Setting wireguard_installer_url from TIRNVPN_WIREGUARD_INSTALLER_URL "
            "refused: not an https address");
        QCOMPARE(log.count(refusal), refused ? 1 : 0);
        QVERIFY(!log.contains(QStringLiteral("secret")));
    }

    void signerSubject() {
        QCOMPARE(AppSettings::instance().wireguardSignerSubject(), QString("WireGuard LLC"));
        qputenv(kSignerEnv, "Test Publisher");
        QCOMPARE(AppSettings::instance().wireguardSignerSubject(), QString("Test Publisher"));
    }

    // Nothing downloaded here is ever taken as signed: the seam refuses with
    // a reason, for a real file as for a missing one.
    void signatureSeamRefusesOffWindows() {
        QTemporaryDir dir;
        const QString installer = dir.filePath("wireguard-installer.exe");
        QFile file(installer);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("MZ\x90\x00", 4);
        file.close();
        for (const QString& path : {installer, dir.filePath("missing.exe")}) {
            const platform::SignatureCheck check =
                platform::verify_installer_signature(path.toStdString(), "WireGuard LLC");
            QVERIFY(!check.trusted);
            QCOMPARE(check.reason,
                     std::string("installer signatures can only be checked on Windows"));
        }
    }
};

QTEST_GUILESS_MAIN(WireguardInstallerTest)
#include "wireguard_installer_test.moc"
