// The Qt Quick tests of the sign-in and account-security screens
// (qml_auth/tst_*.qml): the start-up's AppMain over a fresh documents
// folder, against the real dev backend, with the kit of auth_test_kit.h.
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>
#include <memory>

#include "../app/dev_backend_process.h"
#include "auth_test_kit.h"
#include "main.h"

Q_IMPORT_QML_PLUGIN(TirnVPNPlugin)

class Setup : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    tirn::test::DevBackendProcess backend_{dir_.filePath("backend")};
    std::unique_ptr<tirn::AppMain> app_;
    std::unique_ptr<tirn::test::AuthTestKit> kit_;

  public slots:
    void applicationAvailable() {
        qputenv("TIRNVPN_KEY_FILE", dir_.filePath("key").toUtf8());
        if (!backend_.start()) qFatal("the dev backend did not start");
        qputenv("TIRNVPN_API_BASE", backend_.base().toUtf8());
        qputenv("TIRNVPN_CA_FILE", backend_.ca().toUtf8());
        qputenv("TIRNVPN_WEBSITE", backend_.base().toUtf8());
        app_ = std::make_unique<tirn::AppMain>(dir_.filePath("documents"));
        kit_ = std::make_unique<tirn::test::AuthTestKit>(*app_, backend_);
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        app_->attach(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("authKit"), kit_.get());
    }
    void cleanupTestCase() {
        kit_.reset();
        app_.reset();
    }
};

QUICK_TEST_MAIN_WITH_SETUP(ui_auth_tests, Setup)
#include "auth_quick_tests.moc"
