#include "main.h"

#include "controller/pref.h"
#include "controller/theme_controller.h"
#include "utils/flag_cache.h"
#include "utils/my_font.h"
#include "view/ui_services.h"
#include "view/widgets/my_snake_bar.h"

namespace tirn {

AppMain::AppMain(const QString& documentsFolder)
    : store_(std::make_unique<PreferenceStore>(documentsFolder + QStringLiteral("/TirnVPN"))),
      flags_(std::make_unique<FlagCache>(nullptr)),
      theme_(std::make_unique<ThemeController>(*store_)),
      snakeBar_(std::make_unique<MySnakeBar>(nullptr)) {
    MyFont::load();
    flags_->init(documentsFolder);
    theme_->initialize();
    ui::services() = {theme_.get(), flags_.get(), snakeBar_.get()};
}

AppMain::~AppMain() {
    ui::services() = {};
    store_->waitForWrites();
}

void AppMain::attach(QQmlEngine& engine) {
    ui::prepareEngine(engine);
}

QUrl AppMain::rootView() {
    return ui::rootView();
}

}  // namespace tirn
