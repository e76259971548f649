// The process-wide objects the views bind to. The application's start-up
// (or a test's set-up) puts them here before the first view loads; each
// singleton of the QML module hands out the instance found here, so every
// engine of the process sees the same controllers.
#pragma once

#include <QJSEngine>

class QQmlEngine;

namespace tirn {

class FlagCache;
class MySnakeBar;
class ThemeController;

namespace ui {

struct Services {
    ThemeController* theme = nullptr;
    FlagCache* flags = nullptr;
    MySnakeBar* snakeBar = nullptr;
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
