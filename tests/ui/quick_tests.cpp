// The views' Qt Quick tests (qml/tst_*.qml) with the real application
// objects behind them: the start-up's AppMain over a fresh documents folder,
// and flags from the real dev backend.
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <unistd.h>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>
#include <memory>

#include "../app/dev_backend_process.h"
#include "controller/theme_controller.h"
#include "main.h"
#include "utils/flag_cache.h"
#include "view/widgets/my_snake_bar.h"

Q_IMPORT_QML_PLUGIN(TirnVPNPlugin)

namespace {

// Every view of the module but its singletons, so a new view is loaded by
// tst_views_load without being listed anywhere.
QStringList moduleViews() {
    QStringList views;
    QDirIterator it(QStringLiteral(":/qt/qml/TirnVPN"), {QStringLiteral("*.qml")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.readAll().contains("pragma Singleton"))
            continue;
        views << QStringLiteral("qrc") + path;
    }
    views.sort();
    return views;
}

// The web view's engine is set up before the application object exists
// (the views-load test builds the web view too). As root (the test
// machine) its sandbox cannot start; it runs without it here.
[[maybe_unused]] const bool webEngineReady = [] {
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QtWebEngineQuick::initialize();
    return true;
}();

}  // namespace

class Setup : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    tirn::test::DevBackendProcess backend_{dir_.filePath("backend")};
    std::unique_ptr<tirn::AppMain> app_;

  public slots:
    void applicationAvailable() {
        qputenv("TIRNVPN_KEY_FILE", dir_.filePath("key").toUtf8());
        if (!backend_.start()) qFatal("the dev backend did not start");
        // Flags come from it: the app's settings point there.
        qputenv("TIRNVPN_API_BASE", backend_.base().toUtf8());
        qputenv("TIRNVPN_CA_FILE", backend_.ca().toUtf8());
        app_ = std::make_unique<tirn::AppMain>(dir_.filePath("documents"));
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        app_->attach(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("moduleViews"), moduleViews());
        // The instances the start-up made, to check that the views see them.
        engine->rootContext()->setContextProperty(
            QStringLiteral("appObjects"),
            QVariantMap{{QStringLiteral("theme"), QVariant::fromValue(&app_->theme())},
                        {QStringLiteral("flags"), QVariant::fromValue(&app_->flags())},
                        {QStringLiteral("snakeBar"), QVariant::fromValue(&app_->snakeBar())}});
    }
    void cleanupTestCase() { app_.reset(); }
};

QUICK_TEST_MAIN_WITH_SETUP(ui_quick_tests, Setup)
#include "quick_tests.moc"
