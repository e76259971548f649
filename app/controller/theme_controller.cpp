/*
 * Keeps the current look in memory and the choice in the preference store, with start-up and user
 * changes both going through apply.
 */
#include "controller/theme_controller.h"

#include "controller/pref.h"
#include "view/ui_services.h"

namespace tirn {

ThemeController::ThemeController(PreferenceStore& store, QObject* parent)
    : QObject(parent), store_(store) {}

void ThemeController::initialize() {
    apply(store_.get(pref::dark_mode).value_or(false));
}

void ThemeController::setDarkMode(bool value) {
    store_.set(pref::dark_mode, value);
    apply(value);
}

void ThemeController::apply(bool value) {
    // Without this test, storing the same choice again would signal a change that did not happen.
    if (isDarkMode_ == value) return;
    isDarkMode_ = value;
    emit isDarkModeChanged();
}

ThemeController* ThemeController::create(QQmlEngine*, QJSEngine*) {
    return ui::exposed(ui::services().theme);
}

}  // namespace tirn
