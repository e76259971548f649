// The process-wide objects the views bind to. The application's start-up
// (or a test's set-up) puts them here before the first view loads; each
// singleton of the QML module hands out the instance found here, so every
// engine of the process sees the same controllers.
#pragma once

#include <QJSEngine>

class QQmlEngine;

namespace tirn {

class AccountSecurity;
class ApiClient;
class AppShell;
class AuthController;
class FlagCache;
class HomeController;
class LinkOpener;
class MySnakeBar;
class NotificationInbox;
class PreferenceStore;
class ThemeController;
class VpnDataConsent;
class ConsentPrompt;

namespace ui {

struct Services {
    ThemeController* theme = nullptr;
    FlagCache* flags = nullptr;
    MySnakeBar* snakeBar = nullptr;
    // The account, settings and notification screens' objects; a view
    // whose object is missing shows its signed-out or empty state.
    PreferenceStore* store = nullptr;
    ApiClient* api = nullptr;
    AuthController* auth = nullptr;
    HomeController* home = nullptr;
    AccountSecurity* account = nullptr;  // the one HomeController owns
    NotificationInbox* inbox = nullptr;
    // The data-consent question and the dialog that asks it.
    VpnDataConsent* consent = nullptr;
    ConsentPrompt* consentPrompt = nullptr;
    // The shell's root state and the one way out to outside addresses.
    AppShell* shell = nullptr;
    LinkOpener* links = nullptr;
};

Services& services();

// A singleton's instance as its create() returns it: kept in C++ ownership
// so no engine deletes it. A missing one stays null and the view that uses
// it fails to load.
template <typename T>
T* exposed(T* object) {
    if (object) QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
}

// What an engine needs before it loads a view of the module: the module's
// import path and the image provider of the flag cache.
void prepareEngine(QQmlEngine& engine);

// The URI of the module and the root view the host shows.
inline constexpr const char* kModuleUri = "TirnVPN";
QUrl rootView();
// A view of the module by its path inside it ("screens/AppRoot.qml").
QUrl moduleFile(const QString& path);

}  // namespace ui
}  // namespace tirn
