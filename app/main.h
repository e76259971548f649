// The application's start-up. The host makes the window and its engine,
// then hands the engine to AppMain, which has prepared, in this order: the
// preference store, the structured store, the fonts and the flag cache, the
// REST client, the controllers (HomeController over the tunnel engines,
// AuthController, ThemeController), the notification inbox, the link opener
// and the shell's root state, and registered them for the views.
// `start()` then starts the controller, the desktop notifier and the inbox.
#pragma once

#include <QUrl>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

#include "platform/desktop_notification_sink.h"
#include "utils/task_scope.h"

class QQmlEngine;

namespace tirn {

class AccountScreens;
class ApiClient;
class AppShell;
class AuthController;
class ControllerClock;
class DesktopNotifier;
class FlagCache;
class HomeController;
class Ikev2CaStore;
class LinkOpener;
class MySnakeBar;
class NotificationInbox;
class NotificationService;
class PreferenceStore;
class ThemeController;
class TunnelEngines;
class TunnelFacade;

class AppMain {
  public:
    struct Options {
        // The tunnels the controller drives; null: the real engines.
        TunnelFacade* tunnel = nullptr;
        // The controller's time; null: the system clock.
        ControllerClock* clock = nullptr;
        // Desktop notifications; null: the platform's.
        std::unique_ptr<DesktopNotificationSink> notificationSink;
        // The public-IP lookup; empty: the echo services of the settings.
        std::function<QCoro::Task<QString>()> publicIpLookup;
        // Brings the window forward (a click on a desktop notification).
        std::function<void()> raiseWindow;
    };

    // Needs the GUI application. `documentsFolder` holds the preference
    // store (in "TirnVPN/") and the flag cache.
    explicit AppMain(const QString& documentsFolder);
    AppMain(const QString& documentsFolder, Options options);
    ~AppMain();
    AppMain(const AppMain&) = delete;
    AppMain& operator=(const AppMain&) = delete;

    // Starts the controller (user, servers, tunnel state), the desktop
    // notifier and the inbox's polling. Returns once the notifier is ready.
    QCoro::Task<> start();

    // Makes the views of the module loadable in `engine`.
    void attach(QQmlEngine& engine);
    // The view the window shows.
    static QUrl rootView();

    PreferenceStore& preferences() { return *store_; }
    ThemeController& theme() { return *theme_; }
    FlagCache& flags() { return *flags_; }
    MySnakeBar& snakeBar() { return *snakeBar_; }
    ApiClient& api() { return *api_; }
    HomeController& home() { return *home_; }
    AuthController& auth() { return *auth_; }
    NotificationInbox& inbox() { return *inbox_; }
    AppShell& shell() { return *shell_; }
    LinkOpener& links() { return *links_; }

  private:
    void registerServices();

    std::unique_ptr<PreferenceStore> store_;
    std::unique_ptr<FlagCache> flags_;
    std::unique_ptr<ThemeController> theme_;
    std::unique_ptr<MySnakeBar> snakeBar_;
    std::unique_ptr<ApiClient> api_;
    std::unique_ptr<Ikev2CaStore> caStore_;
    std::unique_ptr<TunnelEngines> engines_;
    std::unique_ptr<DesktopNotifier> notifier_;
    std::unique_ptr<NotificationService> notificationService_;
    std::unique_ptr<NotificationInbox> inbox_;
    std::unique_ptr<HomeController> home_;
    std::unique_ptr<AuthController> auth_;
    std::unique_ptr<LinkOpener> links_;
    std::unique_ptr<AppShell> shell_;
    std::unique_ptr<AccountScreens> accountScreens_;
    std::function<void()> raiseWindow_;
    // The controller's start-up and the refreshes after a return from the
    // background; stopped with the application.
    std::unique_ptr<TaskScope> background_;
};

}  // namespace tirn
