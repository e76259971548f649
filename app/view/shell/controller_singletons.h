// The controllers of the application as singletons of the views' module:
// each hands out the one instance the start-up made (ui::services()), so
// every engine of the process binds to the same object.
#pragma once

#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "controller/home_controller.h"
#include "service/notification_inbox.h"
#include "view/ui_services.h"

namespace tirn::ui {

struct HomeControllerSingleton {
    Q_GADGET
    QML_FOREIGN(tirn::HomeController)
    QML_NAMED_ELEMENT(HomeController)
    QML_SINGLETON
  public:
    static HomeController* create(QQmlEngine*, QJSEngine*) { return exposed(services().home); }
};

struct NotificationInboxSingleton {
    Q_GADGET
    QML_FOREIGN(tirn::NotificationInbox)
    QML_NAMED_ELEMENT(NotificationInbox)
    QML_SINGLETON
  public:
    static NotificationInbox* create(QQmlEngine*, QJSEngine*) { return exposed(services().inbox); }
};

}  // namespace tirn::ui
