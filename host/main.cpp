// TirnVPN on Linux: one copy per user, the main window, and the application's
// views in it. The arguments after the program name are the application's
// (QCoreApplication::arguments()); the host reads none of them.
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QtQml/QQmlExtensionPlugin>

#include <qcoro/qcorotask.h>

#include "host_rules.h"
#include "main.h"
#include "single_instance_guard.h"
#include "utils/app_log.h"
#include "utils/app_settings.h"

Q_IMPORT_QML_PLUGIN(TirnVPNPlugin)

namespace {

// A visible window comes forward (restored if minimised); one hidden in the
// tray is left alone.
void bringForward(QQuickView& view) {
    if (!view.isVisible()) return;
    view.setWindowStates(view.windowStates() & ~Qt::WindowMinimized);
    view.raise();
    view.requestActivate();
    tirn::log::tirn(QStringLiteral("Brought forward by a second copy"));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tirn;
    // The web view's engine is set up before the application object.
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QString::fromLatin1(host::kWindowTitle));

    host::SingleInstanceGuard guard;
    switch (guard.claim()) {
        case host::SingleInstanceGuard::Role::Second:
            return 0;
        case host::SingleInstanceGuard::Role::Unguarded:
            log::tirn(QStringLiteral("No single-copy guard: the runtime folder is unusable"));
            break;
        case host::SingleInstanceGuard::Role::First:
            break;
    }

    QQuickView* window = nullptr;
    AppMain::Options options;
    // A click on a desktop notification shows and focuses the window.
    options.raiseWindow = [&window] {
        if (!window) return;
        window->show();
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        window->raise();
        window->requestActivate();
    };
    AppMain application(AppSettings::instance().documentsFolder(), std::move(options));
    QQuickView view;
    window = &view;
    view.setTitle(QString::fromLatin1(host::kWindowTitle));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    const host::Rect& place = host::kInitialPlacement;
    view.setGeometry(place.x, place.y, place.width, place.height);
    // The window can grow but never shrinks below its first size.
    view.setMinimumSize(QSize(place.width, place.height));
    application.attach(*view.engine());
    view.setSource(AppMain::rootView());
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError& error : view.errors())
            log::tirn(QStringLiteral("View failed: %1").arg(error.toString()));
        return 1;
    }
    QObject::connect(&guard, &host::SingleInstanceGuard::activationRequested, &view,
                     [&view] { bringForward(view); });
    view.show();
    // The controller, the desktop notifier and the inbox, once the window shows.
    QCoro::Task<> started = application.start();
    return app.exec();
}
