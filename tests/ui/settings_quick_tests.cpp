// The Qt Quick tests of the settings, protocol, multi-hop, rotation,
// account, notifications and web-view screens (qml_settings/tst_*.qml),
// with the application's real objects against the real dev backend; the
// tunnels are a scripted facade (no engine can run here), so a kill-switch
// flip is seen where the controller hands it to the tunnel. `support` gives
// the tests a signed-in account, the stored preferences, the backend's view
// of an upload and a way to post inbox messages. Links that would leave the
// application are recorded instead of starting a browser.
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJSValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQml/QQmlExtensionPlugin>
#include <QtQuickTest>
#include <memory>

#include "../app/dev_backend_process.h"
#include "../app/scripted_tunnel.h"
#include "controller/account_security.h"
#include "controller/auth_controller.h"
#include "controller/home_controller.h"
#include "controller/pref.h"
#include "data/api/api_client.h"
#include "main.h"
#include "model/vpn_stage.h"
#include "platform/desktop_notification_sink.h"
#include "utils/link_opener.h"
#include "utils/task_scope.h"
#include "view/shell/app_shell.h"

// The application's QML module is linked in statically, and this names its plugin so that the
// linker keeps it. Without it, imports of the module in the tst_*.qml files would find no types.
Q_IMPORT_QML_PLUGIN(TirnVPNPlugin)

namespace {

// The browser engine is set up before the application object exists. As
// root (the test machine) its sandbox cannot start; it runs without it here.
[[maybe_unused]] const bool webEngineReady = [] {
    // This runs while namespace-scope objects are initialised, before main(), because
    // QUICK_TEST_MAIN_WITH_SETUP below writes main() itself and leaves no earlier place for the
    // call. The variable has to be set before initialize() so that it is there when the engine
    // starts.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QtWebEngineQuick::initialize();
    return true;
}();

}  // namespace

// The object QML knows as `support`. Calls that need the backend return at once: they spawn a
// coroutine on tasks_, and the result shows later through changed() or notificationPosted(), so a
// test has to wait for it. The writable properties and signedIn share one signal, which makes a
// change of one re-evaluate bindings on the others too. Setup owns the application, tunnel and
// backend referred to here and has to keep them alive longer than this object.
class Support : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QString username MEMBER username_ NOTIFY changed)
    Q_PROPERTY(QString password MEMBER password_ NOTIFY changed)
    Q_PROPERTY(QString backendBase READ backendBase CONSTANT)
    Q_PROPERTY(QStringList launched MEMBER launched_ NOTIFY changed)
    Q_PROPERTY(QVariantMap lastUpload MEMBER lastUpload_ NOTIFY changed)
    Q_PROPERTY(int shellSignIns MEMBER shellSignIns_ NOTIFY changed)
  public:
    Support(tirn::AppMain& app, tirn::test::ScriptedTunnel& tunnel,
            tirn::test::DevBackendProcess& backend, QString folder)
        : app_(app),
          tunnel_(tunnel),
          backend_(backend),
          folder_(std::move(folder)),
          tasks_(tirn::log::tirn) {
        app_.links().setLauncher([this](const QUrl& url) {
            // FullyEncoded keeps percent-encoding in the recorded text, so a space in a link stays
            // %20 and a test can compare the exact address. The launcher holds a pointer to this
            // object, so links may be opened only while it lives.
            launched_ << url.toString(QUrl::FullyEncoded);
            emit changed();
            return true;
        });
    }

    // True once the token is stored and the user record is loaded. The flag covers the time in
    // between, and also a second sign-in, where the token and record of the account before could
    // still satisfy the other two conditions.
    bool signedIn() const {
        return !registering_ &&
               !app_.preferences().get(tirn::pref::bearer_token).value_or(QString()).isEmpty() &&
               app_.home().accountSecurity()->user().has_value();
    }
    QString backendBase() const { return backend_.base(); }

    // A new account on the backend, signed in, its user record loaded.
    Q_INVOKABLE void signInNewAccount() {
        // The backend keeps its accounts for the whole run, so each call takes a new name:
        // tester1, then tester2.
        username_ = QStringLiteral("tester%1").arg(++accounts_);
        password_ = QStringLiteral("first-password-1");
        // Raised and announced before the coroutine is spawned. A test that waits for signedIn
        // right after this call therefore sees false first, not the true left by an earlier
        // account.
        registering_ = true;
        emit changed();
        tasks_.spawn([this](tirn::CancelToken) { return registerAndLoad(username_, password_); });
    }
    Q_INVOKABLE void signOutHere() {
        app_.preferences().signOut();
        app_.home().accountSecurity()->setUser(std::nullopt);
        emit changed();
    }

    Q_INVOKABLE QVariant pref(const QString& key) const {
        return app_.preferences().read(key).toVariant();
    }
    // A JavaScript null is written as a JSON null and does not remove the key; removePref does
    // that.
    Q_INVOKABLE void setPref(const QString& key, const QJSValue& value) {
        app_.preferences().write(key, QJsonValue::fromVariant(value.toVariant()));
    }
    Q_INVOKABLE void removePref(const QString& key) { app_.preferences().remove(key); }

    Q_INVOKABLE QStringList tunnelCalls(const QString& prefix) const {
        return tunnel_.callsStartingWith(prefix);
    }
    Q_INVOKABLE void tunnelStage(const QString& stage) {
        // A name that is no stage publishes nothing, so a misspelt one shows up in a test as a
        // stage that does not arrive.
        if (const auto s = tirn::stage::fromName(stage)) tunnel_.publish(*s);
    }

    // A small PNG on disk, as a user would pick; returns its address.
    Q_INVOKABLE QUrl pictureFile() const {
        QImage image(32, 32, QImage::Format_RGB32);
        image.fill(QColor("#38C6BE"));
        // Each call writes the same file again; save() takes the PNG format from the suffix.
        const QString path = folder_ + QStringLiteral("/photo.png");
        image.save(path);
        return QUrl::fromLocalFile(path);
    }
    Q_INVOKABLE QString sha256Of(const QUrl& file) const {
        QFile f(file.toLocalFile());
        // An unreadable file gives an empty string, which cannot equal a real digest of 64 hex
        // digits.
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromLatin1(
            QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
    }
    // What the backend received in the last profile update (lastUpload).
    Q_INVOKABLE void fetchLastUpload() {
        // Emptied before the request goes out, so a test waiting for content cannot take the
        // upload read earlier for the new one.
        lastUpload_.clear();
        tasks_.spawn([this](tirn::CancelToken) { return readLastUpload(); });
    }
    // A message in the signed-in account's inbox.
    Q_INVOKABLE void postNotification(const QString& title, const QString& body,
                                      const QString& actionUrl) {
        // The lambda only passes its captures on. addNotification takes its parameters by value,
        // so the copies live in the coroutine's own frame and last across its co_await, whatever
        // becomes of the lambda.
        tasks_.spawn([this, title, body, actionUrl](tirn::CancelToken) {
            return addNotification(title, body, actionUrl);
        });
    }
    Q_INVOKABLE int served(const QString& methodAndPath) { return backend_.served(methodAndPath); }

  signals:
    void changed();
    void notificationPosted();

  private:
    QCoro::Task<> registerAndLoad(QString username, QString password) {
        tirn::ResponseModel reply = co_await app_.auth().registration(
            QStringLiteral("Test User"), username + QStringLiteral("@tirn.test"), password, {},
            QStringLiteral("Tess Tester"), QStringLiteral("Tess"), {}, username);
        // A refused registration is only logged; the coroutine still runs to its end and lowers
        // the flag, so signedIn() can be asked again.
        if (!reply.isSuccess) qWarning() << "registration failed" << reply.message.value_or("");
        co_await app_.home().accountSecurity()->getUsers();
        registering_ = false;
        emit changed();
    }
    QCoro::Task<> readLastUpload() {
        const tirn::ApiResponse reply =
            co_await app_.api().getData(QStringLiteral("api/_test/last-request"));
        QJsonObject body = QJsonDocument::fromJson(reply.body.toUtf8()).object();
        // The reply may hold the fields directly or under "data": {"data":{"a":1}} and {"a":1}
        // both give a map with a = 1. A body that is not a JSON object gives an empty map, and
        // changed() is still emitted.
        lastUpload_ = (body.contains("data") ? body.value("data").toObject() : body).toVariantMap();
        emit changed();
    }
    QCoro::Task<> addNotification(QString title, QString body, QString actionUrl) {
        tirn::Fields fields = {{QStringLiteral("username"), username_},
                               {QStringLiteral("title"), title},
                               {QStringLiteral("body"), body}};
        // Without an address the field is left out altogether, not sent empty.
        if (!actionUrl.isEmpty()) fields.append({QStringLiteral("action_url"), actionUrl});
        co_await app_.api().postData(QStringLiteral("api/_test/notifications"), fields);
        // Says that the request has finished; the reply's status is not looked at.
        emit notificationPosted();
    }

    tirn::AppMain& app_;
    tirn::test::ScriptedTunnel& tunnel_;
    tirn::test::DevBackendProcess& backend_;
    QString folder_;
    QString username_;
    QString password_;
    QStringList launched_;
    QVariantMap lastUpload_;
    int shellSignIns_ = 0;
    int accounts_ = 0;
    bool registering_ = false;
    // Declared last and so destroyed first, while the members its coroutines use still exist.
    tirn::TaskScope tasks_;

    friend class Setup;
};

// Qt Quick Test calls these slots by name: applicationAvailable once the application object
// exists, qmlEngineAvailable for each test file's new engine, cleanupTestCase at the end. All test
// files thus share one backend, one application and one Support, and what one file stores is there
// for the next.
class Setup : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    tirn::test::DevBackendProcess backend_{dir_.filePath("backend")};
    std::unique_ptr<tirn::test::ScriptedTunnel> tunnel_;
    std::unique_ptr<tirn::AppMain> app_;
    std::unique_ptr<Support> support_;

  public slots:
    void applicationAvailable() {
        // The three variables are set before AppMain is built below, so they are in place from its
        // first use of them.
        qputenv("TIRNVPN_KEY_FILE", dir_.filePath("key").toUtf8());
        if (!backend_.start()) qFatal("the dev backend did not start");
        qputenv("TIRNVPN_API_BASE", backend_.base().toUtf8());
        qputenv("TIRNVPN_CA_FILE", backend_.ca().toUtf8());
        tunnel_ = std::make_unique<tirn::test::ScriptedTunnel>(tirn::ControllerClock::system());
        tirn::AppMain::Options options;
        // Only lent: tunnel_ keeps ownership and is declared before app_, so it is destroyed after
        // it.
        options.tunnel = tunnel_.get();
        options.publicIpLookup = []() -> QCoro::Task<QString> {
            co_return QStringLiteral("192.0.2.7");
        };
        app_ = std::make_unique<tirn::AppMain>(dir_.filePath("documents"), std::move(options));
        support_ = std::make_unique<Support>(*app_, *tunnel_, backend_, dir_.path());
        // With support_ as the context object the connection ends when Support is destroyed, so a
        // signal sent while the application is torn down cannot reach it.
        QObject::connect(&app_->shell(), &tirn::AppShell::signInRequested, support_.get(), [this] {
            ++support_->shellSignIns_;
            emit support_->changed();
        });
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        app_->attach(*engine);
        engine->rootContext()->setContextProperty(QStringLiteral("support"), support_.get());
    }
    void cleanupTestCase() {
        // Support goes first because it holds a reference to the application.
        support_.reset();
        app_.reset();
    }
};

QUICK_TEST_MAIN_WITH_SETUP(ui_settings_tests, Setup)
#include "settings_quick_tests.moc"
