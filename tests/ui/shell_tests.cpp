// The shell's Qt Quick tests (shell/tst_*.qml): the frame, the home screen
// and the server views with the application's real start-up behind them,
// against the real dev backend, the tunnel scripted (tests/app's
// ScriptedTunnel) on a clock each test moves by hand.
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>

#include "shell_harness.h"

Q_IMPORT_QML_PLUGIN(TirnVPNPlugin)

class ShellSetup : public QObject {
    Q_OBJECT
    tirn::test::ShellHarness* harness_ = nullptr;

  public slots:
    void applicationAvailable() {
        harness_ = new tirn::test::ShellHarness(this);
        if (!harness_->setUp()) qFatal("the dev backend did not start");
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        harness_->app().attach(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("harness"), harness_);
    }
    void cleanupTestCase() {
        delete harness_;
        harness_ = nullptr;
    }
};

QUICK_TEST_MAIN_WITH_SETUP(ui_shell_tests, ShellSetup)
#include "shell_tests.moc"
