// The application's start-up: the part of it the views need so far. The
// host makes the window and its engine, then hands the engine to AppMain,
// which opens the preference store, loads the fonts and the flag cache,
// creates the controllers the views bind to and registers them.
#pragma once

#include <QUrl>
#include <memory>

class QQmlEngine;

namespace tirn {

class FlagCache;
class MySnakeBar;
class PreferenceStore;
class ThemeController;

class AppMain {
  public:
    // Needs the GUI application. `documentsFolder` holds the preference
    // store (in "TirnVPN/") and the flag cache.
    explicit AppMain(const QString& documentsFolder);
    ~AppMain();
    AppMain(const AppMain&) = delete;
    AppMain& operator=(const AppMain&) = delete;

    // Makes the views of the module loadable in `engine`.
    void attach(QQmlEngine& engine);
    // The view the window shows.
    static QUrl rootView();

    PreferenceStore& preferences() { return *store_; }
    ThemeController& theme() { return *theme_; }
    FlagCache& flags() { return *flags_; }
    MySnakeBar& snakeBar() { return *snakeBar_; }

  private:
    std::unique_ptr<PreferenceStore> store_;
    std::unique_ptr<FlagCache> flags_;
    std::unique_ptr<ThemeController> theme_;
    std::unique_ptr<MySnakeBar> snakeBar_;
};

}  // namespace tirn
