// The whole walk of a user through the window, in the local VPN world of
// ./run (world_walk/tst_world_walk.qml): run inside the world's client side
// (tests/e2e/world_walk_e2e.sh), the application is built as the program
// builds it, from the environment the world gives, so its real engines talk
// to the world's service and its controller to the world's dev backend.
// The test drives the real screens; `world` gives it what the window cannot
// do by itself: the world's facts, the application's trip to the background
// (on a shell clock it moves forward instead of waiting), and a look at the
// client side from beside the application: the backend's address echo and
// the WireGuard tunnel.
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QVariantMap>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "main.h"
#include "utils/app_settings.h"
#include "view/shell/app_shell.h"

Q_IMPORT_QML_PLUGIN(TirnVPNPlugin)

namespace {

// As in the program: the browser engine is set up before the application
// object.
[[maybe_unused]] const bool webEngineReady = [] {
    QtWebEngineQuick::initialize();
    return true;
}();

QString env(const char* name) {
    return qEnvironmentVariable(name);
}

}  // namespace

class World : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString demoUser READ demoUser CONSTANT)
    Q_PROPERTY(QString demoPassword READ demoPassword CONSTANT)
    Q_PROPERTY(QString clientIp READ clientIp CONSTANT)
    // Server name → the address its namespace sends from (the exit).
    Q_PROPERTY(QVariantMap serverIps READ serverIps CONSTANT)
  public:
    explicit World(QObject* parent = nullptr) : QObject(parent) {
        // "username NAME password WORD"
        const QStringList demo = env("WORLD_DEMO").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (demo.size() >= 4) {
            demoUser_ = demo[1];
            demoPassword_ = demo[3];
        }
        for (int n = 1; n <= 6; ++n) {
            const QStringList server =
                env(QStringLiteral("WORLD_SERVER_%1").arg(n).toLatin1().constData())
                    .split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (server.size() == 2) serverIps_.insert(server[0], server[1]);
        }
    }

    bool ready() const {
        return !demoUser_.isEmpty() && !env("WORLD_API").isEmpty() && serverIps_.size() >= 3;
    }

    // The application as the program makes it: the real engines, the
    // system's notifications and public-IP lookup; only the shell's clock
    // is one the test can move.
    void build() {
        app_ = std::make_unique<tirn::AppMain>(tirn::AppSettings::instance().documentsFolder());
        app_->shell().setClock(
            [this] { return QDateTime::currentMSecsSinceEpoch() + shellAhead_; });
    }
    tirn::AppMain& app() { return *app_; }
    void tearDown() {
        started_.reset();
        app_.reset();
    }

    QString demoUser() const { return demoUser_; }
    QString demoPassword() const { return demoPassword_; }
    QString clientIp() const { return env("WORLD_CLIENT_IP"); }
    QVariantMap serverIps() const { return serverIps_; }

    // What the program does once its window shows: the controller, the
    // desktop notifier and the inbox start.
    Q_INVOKABLE void start() {
        if (!started_) started_ = app_->start();
    }

    // The application goes to the background for `ms` and comes back.
    Q_INVOKABLE void leaveFor(int ms) {
        app_->shell().applicationStateChanged(Qt::ApplicationInactive);
        shellAhead_ += ms;
        app_->shell().applicationStateChanged(Qt::ApplicationActive);
    }

    // The public address the world's backend sees for a request from the
    // client side ("" when it cannot be reached).
    Q_INVOKABLE QString echoIp() {
        const Run r = run(env("WALK_CURL"), {QStringLiteral("-sS"), QStringLiteral("-m"),
                                             QStringLiteral("5"), QStringLiteral("--cacert"),
                                             env("TIRNVPN_CA_FILE"), env("WORLD_API") + "ip"});
        return r.code == 0 ? r.out.trimmed() : QString();
    }

    // Whether the client side has the application's WireGuard tunnel.
    Q_INVOKABLE bool tunnelUp() {
        return run(env("WALK_WG"), {QStringLiteral("show"), QStringLiteral("TirnVPN")}).code == 0;
    }

  private:
    struct Run {
        int code = -1;
        QString out;
    };

    // Runs a program of the client side; the application's event loop goes
    // on meanwhile (its engines keep talking to the service).
    static Run run(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        if (!process.waitForStarted(5000)) return {};
        QElapsedTimer limit;
        limit.start();
        while (process.state() != QProcess::NotRunning && limit.elapsed() < 15000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            process.waitForFinished(20);
        }
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(1000);
            return {};
        }
        if (process.exitStatus() != QProcess::NormalExit) return {};
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
    }

    std::unique_ptr<tirn::AppMain> app_;
    std::optional<QCoro::Task<>> started_;
    qint64 shellAhead_ = 0;
    QString demoUser_;
    QString demoPassword_;
    QVariantMap serverIps_;
};

class WalkSetup : public QObject {
    Q_OBJECT
    World* world_ = nullptr;

  public slots:
    void applicationAvailable() {
        world_ = new World(this);
        if (!world_->ready())
            qFatal(
                "no world: run this inside the client side (tools/world/world.sh exec) with "
                "WORLD_SERVERS=3 or more");
        world_->build();
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        world_->app().attach(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("world"), world_);
    }
    void cleanupTestCase() { world_->tearDown(); }
};

QUICK_TEST_MAIN_WITH_SETUP(ui_world_walk, WalkSetup)
#include "world_walk.moc"
