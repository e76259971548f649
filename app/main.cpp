/*
 * Builds the application's objects, connects them and takes them down again. The constructor makes
 * each object after the ones it is given. Messages run from the controller to the snack bar,
 * notification clicks to the shell, and the shell's refresh requests back to the controller and
 * the inbox. start() is a separate step that sets the controller, the notifier and the inbox
 * going.
 */
#include "main.h"

#include <QGuiApplication>

#include "controller/auth_controller.h"
#include "controller/home_controller.h"
#include "controller/pref.h"
#include "controller/theme_controller.h"
#include "data/api/api_client.h"
#include "platform/desktop_notification_sink.h"
#include "service/desktop_notifier.h"
#include "service/elevation_tracker.h"
#include "service/ikev2_ca_store.h"
#include "service/notification_inbox.h"
#include "service/notification_service.h"
#include "service/tunnel_engines.h"
#include "utils/app_log.h"
#include "utils/app_settings.h"
#include "utils/flag_cache.h"
#include "utils/link_opener.h"
#include "utils/my_font.h"
#include "view/account_screens.h"
#include "view/shell/app_shell.h"
#include "view/ui_services.h"
#include "view/widgets/my_snake_bar.h"

namespace tirn {

namespace {

QString withSlash(QString base) {
    // Adds the slash only where it is missing: "x" becomes "x/", and "x/" stays as it is.
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    return base;
}

MySnakeBar::Kind kindOf(HomeController::MessageKind kind) {
    switch (kind) {
        case HomeController::MessageKind::Success:
            return MySnakeBar::Kind::Success;
        case HomeController::MessageKind::Warning:
            return MySnakeBar::Kind::Warning;
        case HomeController::MessageKind::Error:
            return MySnakeBar::Kind::Error;
        case HomeController::MessageKind::Info:
            break;
    }
    // Info and a value outside the enum both end here, so there is a result on every path.
    return MySnakeBar::Kind::Info;
}

}  // namespace

AppMain::AppMain(const QString& documentsFolder) : AppMain(documentsFolder, Options{}) {}

AppMain::AppMain(const QString& documentsFolder, Options options)
    : raiseWindow_(std::move(options.raiseWindow)),
      background_(std::make_unique<TaskScope>(log::tirn)) {
    store_ = std::make_unique<PreferenceStore>(documentsFolder + QStringLiteral("/TirnVPN"));
    // A failure to open this store does not end the start-up: the exception is logged and
    // construction goes on.
    try {
        Pref::initializeBoxStore(documentsFolder);
    } catch (const std::exception& e) {
        log::tirn(
            QStringLiteral("Structured store not opened: %1").arg(QString::fromUtf8(e.what())));
    }
    MyFont::load();
    flags_ = std::make_unique<FlagCache>(nullptr);
    flags_->init(documentsFolder);
    snakeBar_ = std::make_unique<MySnakeBar>(nullptr);

    const QString apiBase = AppSettings::instance().apiBase();
    api_ = std::make_unique<ApiClient>(*store_, apiBase);
    caStore_ = std::make_unique<Ikev2CaStore>(*store_, withSlash(apiBase));
    TunnelFacade* tunnel = options.tunnel;
    // With a tunnel passed in, engines_ stays null and no real engines are made. That tunnel is
    // not owned here, so the caller has to keep it alive while the controller uses it.
    if (!tunnel) {
        engines_ = std::make_unique<TunnelEngines>(*store_);
        tunnel = &engines_->unified();
    }
    notifier_ = std::make_unique<DesktopNotifier>(std::move(options.notificationSink));
    notificationService_ = std::make_unique<NotificationService>(*notifier_);
    inbox_ = std::make_unique<NotificationInbox>(*api_, *store_, notifier_.get());
    // The CA store and the inbox go in as bare pointers and must exist by now. They are also
    // declared before home_ in the class, so they are destroyed after it.
    home_ = std::make_unique<HomeController>(HomeController::Deps{
        .api = *api_,
        .store = *store_,
        .tunnel = *tunnel,
        .clock = options.clock,
        .caStore = caStore_.get(),
        .elevation = &ElevationTracker::instance(),
        .notifications = inbox_.get(),
        .publicIpLookup = std::move(options.publicIpLookup),
    });
    auth_ = std::make_unique<AuthController>(*api_, *store_);
    theme_ = std::make_unique<ThemeController>(*store_);
    theme_->initialize();
    links_ = std::make_unique<LinkOpener>(snakeBar_.get(), nullptr);
    shell_ = std::make_unique<AppShell>(*store_, home_->dataConsent(), nullptr);
    // Without an account object the shell gets no skip-PIN check and accountScreens_ stays null.
    // The check asks anew at each call, so it follows later changes of the skip state.
    if (AccountSecurity* account = home_->accountSecurity()) {
        shell_->setSkipPinCheck([account] { return account->skipPin()->active(); });
        accountScreens_ = std::make_unique<AccountScreens>(*store_, *api_, *auth_, *account,
                                                           *home_->dataConsent());
    }

    // The controller's messages go to the snack bar.
    QObject::connect(home_.get(), &HomeController::userMessage, snakeBar_.get(),
                     [bar = snakeBar_.get()](HomeController::MessageKind kind, const QString& title,
                                             const QString& text) {
                         // The bar has one method for each kind, so the kind is translated first
                         // and then picks the method.
                         switch (kindOf(kind)) {
                             case MySnakeBar::Kind::Success:
                                 return bar->showSuccessSnakeBar(title, text);
                             case MySnakeBar::Kind::Warning:
                                 return bar->showWarningSnakeBar(title, text);
                             case MySnakeBar::Kind::Error:
                                 return bar->showErrorSnakeBar(title, text);
                             case MySnakeBar::Kind::Info:
                                 return bar->showInfoSnakeBar(title, text);
                         }
                     });
    // A click on a desktop notification: the window comes forward with the
    // notifications screen.
    QObject::connect(notificationService_.get(), &NotificationService::openNotificationsRequested,
                     shell_.get(), [this] {
                         // The callback is optional; without it the shell still gets the request
                         // for the notifications screen.
                         if (raiseWindow_) raiseWindow_();
                         shell_->requestOpenNotifications();
                     });
    // Back from the background: the user, the inbox and an overdue rotation.
    QObject::connect(shell_.get(), &AppShell::refreshRequested, home_.get(), [this] {
        // A slot can't await, so the user request runs as a task of background_, which the
        // destructor ends before the controller goes. The other two are plain calls.
        background_->spawn(
            [account = home_->accountSecurity()](CancelToken) { return account->getUsers(); });
        inbox_->requestFetch();
        home_->checkPendingRotation();
    });
    // The cast gives null when the application object is missing or not a GUI one; state changes
    // are then not passed on. With the shell as context, the connection ends when the shell is
    // destroyed.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QObject::connect(app, &QGuiApplication::applicationStateChanged, shell_.get(),
                         [shell = shell_.get()](Qt::ApplicationState state) {
                             shell->applicationStateChanged(state);
                         });
    registerServices();
}

void AppMain::registerServices() {
    // The views get bare pointers and own nothing. This is called last in the constructor because
    // each object must exist by then, and the destructor empties the registry again.
    ui::Services& s = ui::services();
    s.theme = theme_.get();
    s.flags = flags_.get();
    s.snakeBar = snakeBar_.get();
    s.home = home_.get();
    s.inbox = inbox_.get();
    s.shell = shell_.get();
    s.links = links_.get();
    s.store = store_.get();
    s.api = api_.get();
    s.auth = auth_.get();
    s.account = home_->accountSecurity();
}

// The order matters. Tasks stop first, since they hold bare pointers to the controller and its
// account object; then the screens and the registered pointers go while their targets still exist.
// After the wait for pending writes the members are destroyed in reverse order of declaration,
// which leaves store_ until last.
AppMain::~AppMain() {
    background_.reset();
    accountScreens_.reset();
    ui::services() = {};
    store_->waitForWrites();
}

QCoro::Task<> AppMain::start() {
    // Spawned, not awaited: start() does not wait for the controller's start-up to complete.
    background_->spawn([home = home_.get()](CancelToken) { return home->onInit(); });
    // A notifier that fails to start is only logged, and the inbox starts all the same. The inbox
    // was given this notifier, so it starts after the attempt.
    if (!co_await notifier_->init())
        log::desktopNotifier(QStringLiteral("[Notifications] channel init failed: not available"));
    inbox_->start();
}

void AppMain::attach(QQmlEngine& engine) {
    ui::prepareEngine(engine);
}

QUrl AppMain::rootView() {
    return ui::rootView();
}

}  // namespace tirn
