// tirn_screenshots OUT_DIR: renders every view in the light and the dark
// look at 1000 x 720 into OUT_DIR/<name>-<light|dark>.png, with the real
// fonts and the flags from the real dev backend, and looks at each frame as
// a reviewer would: no text cut off by its container or the window, none
// elided, no character missing from the font that draws it. Exits 1 on any
// finding (the pictures are written all the same). Needs a display: ./test
// runs it under xvfb-run, where the soft shadows come out as on a desktop.
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>
#include <functional>

#include "../app/dev_backend_process.h"
#include "../app/scripted_tunnel.h"
#include "controller/auth_controller.h"
#include "controller/home_controller.h"
#include "controller/pref.h"
#include "controller/theme_controller.h"
#include "main.h"
#include "platform/desktop_notification_sink.h"
#include "view/forms/consent_prompt.h"
#include "view/forms/pin_change_form.h"
#include "view/forms/two_factor_form.h"
#include "view/ui_services.h"
#include "view/widgets/flag_request.h"
#include "view/widgets/my_snake_bar.h"

Q_IMPORT_QML_PLUGIN(TirnVPNPlugin)

using namespace tirn;

namespace {

struct Scene {
    const char* name;
    const char* view;  // inside the module
    std::function<void(AppMain&)> prepare;
    // Run once before the view loads (the state it shows), and on the
    // loaded view (a tab to select, a panel to open).
    std::function<void(AppMain&)> setup = nullptr;
    std::function<void(QQuickItem*)> arrange = nullptr;
};

// The world the shell's pictures show: a signed-in account on the dev
// backend, a tunnel scripted on a clock moved by hand.
struct ShellWorld {
    ManualClock clock;
    test::ScriptedTunnel tunnel{clock};
    bool signedIn = false;
};
ShellWorld* g_shell = nullptr;

void signIn(AppMain& app) {
    if (g_shell->signedIn) return;
    g_shell->signedIn = true;
    QCoro::waitFor(app.auth().registration("", "", "secret-pw-1", std::nullopt, "Avery", "",
                                           std::nullopt, QStringLiteral("avery_shots")));
    QCoro::waitFor(app.home().fetchServers());
}

void disconnect(AppMain& app) {
    signIn(app);
    if (app.home().stage() != VpnStage::disconnected)
        QCoro::waitFor(app.home().tunnel().stopVpn(false));
    g_shell->clock.advance(std::chrono::seconds(30));
}

// Connected to the first server, `seconds` ago.
void connectFor(AppMain& app, int seconds) {
    disconnect(app);
    QCoro::waitFor(app.home().selectServer(app.home().servers().first()));
    for (int i = 0; i < 5; ++i)
        g_shell->clock.advance(std::chrono::milliseconds(500));
    for (int i = 0; i < seconds; ++i)
        g_shell->clock.advance(std::chrono::seconds(1));
}

void selectTab(QQuickItem* root, int tab) {
    QMetaObject::invokeMethod(root, "selectTab", Q_ARG(QVariant, tab));
}

// The sign-in and security screens' state: no consent question left open,
// signed in (with a PIN when `withPin`).
void authState(AppMain& app, bool withPin = false) {
    if (ConsentPrompt* prompt = ui::services().consentPrompt; prompt && prompt->isOpen())
        prompt->decline();
    app.preferences().set(pref::vpn_data_consent_given, true);
    signIn(app);
    static bool pinSet = false;
    if (withPin && !pinSet)
        pinSet = QCoro::waitFor(app.home().accountSecurity()->pinSet(QStringLiteral("123456")));
}

// Types `digits` into the code field named `name`.
void typeCode(QQuickItem* root, const char* name, const QString& digits) {
    QObject* field = root->findChild<QObject*>(QLatin1String(name));
    if (field) QMetaObject::invokeMethod(field, "type", Q_ARG(QVariant, digits));
}

// One row per picture. A new screen adds its row here.
const Scene kScenes[] = {
    {"splash", "screens/desktop/DesktopSplashScreen.qml", nullptr},
    {"home", "screens/MainShellRoute.qml", nullptr, [](AppMain& app) { disconnect(app); }},
    {"home-connected", "screens/MainShellRoute.qml", nullptr,
     [](AppMain& app) { connectFor(app, 754); }},
    {"home-server-panel", "screens/MainShellRoute.qml", nullptr,
     [](AppMain& app) { connectFor(app, 12); },
     [](QQuickItem* root) {
         const auto screens = root->property("screens").toList();
         screens.value(0).value<QObject*>()->setProperty("panelOpen", true);
         // The sheet slides up; the picture is of it in place.
         (void)QTest::qWaitFor(
             [root] {
                 const auto* sheet = root->findChild<QQuickItem*>(QStringLiteral("panelSheet"));
                 return sheet && sheet->y() == 0;
             },
             10000);
     }},
    {"servers", "screens/MainShellRoute.qml", nullptr, [](AppMain& app) { connectFor(app, 12); },
     [](QQuickItem* root) { selectTab(root, 1); }},
    {"sidebar-collapsed", "screens/MainShellRoute.qml", nullptr,
     [](AppMain& app) { disconnect(app); },
     [](QQuickItem* root) { root->setProperty("sidebarExpanded", false); }},
    {"preview", "screens/AppRoot.qml", nullptr},
    {"message-info", "screens/AppRoot.qml",
     [](AppMain& app) {
         app.snakeBar().showInfoSnakeBar("New locations", "Five servers in four countries.");
     }},
    {"message-success", "screens/AppRoot.qml",
     [](AppMain& app) {
         app.snakeBar().showSuccessSnakeBar("Connected", "Your traffic now goes through Germany.");
     }},
    {"message-warning", "screens/AppRoot.qml",
     [](AppMain& app) {
         app.snakeBar().showWarningSnakeBar("Kill switch on",
                                            "Traffic is blocked until the tunnel is back up.");
     }},
    {"settings", "screens/desktop/DesktopSettingsScreen.qml", nullptr},
    {"settings-protocol", "screens/settings/ProtocolScreen.qml", nullptr},
    {"settings-multi-hop", "screens/settings/MultiHopScreen.qml", nullptr},
    {"settings-rotation", "screens/settings/RotationScreen.qml", nullptr},
    {"account", "screens/desktop/DesktopAccountScreen.qml", nullptr},
    {"notifications", "screens/notifications/NotificationsScreen.qml", nullptr},
    {"message-error", "screens/AppRoot.qml",
     [](AppMain& app) {
         app.snakeBar().showErrorSnakeBar("Connection failed",
                                          "The server did not answer. Try another location.");
     }},
    // The sign-in and account-security screens.
    {"sign-in", "screens/auth/SignInScreen.qml", nullptr, [](AppMain& app) { authState(app); }},
    {"registration", "screens/auth/RegistrationScreen.qml", nullptr,
     [](AppMain& app) { authState(app); }},
    {"registration-errors", "screens/auth/RegistrationScreen.qml", nullptr,
     [](AppMain& app) { authState(app); },
     [](QQuickItem* root) {
         root->setProperty("acknowledged", true);
         QMetaObject::invokeMethod(root, "submit");
         (void)QTest::qWaitFor([&] { return !root->findChild<FormBase*>()->busy(); }, 10000);
     }},
    {"password-reset", "screens/auth/PasswordResetScreen.qml", nullptr,
     [](AppMain& app) { authState(app); }},
    {"recovery-phrase", "screens/auth/RecoveryPhraseScreen.qml", nullptr,
     [](AppMain& app) { authState(app); },
     [](QQuickItem* root) { root->setProperty("recoveryPhrase", "k7mq2xr9dp4t"); }},
    {"pin-lock", "screens/auth/PinLockScreen.qml", nullptr, [](AppMain& app) { authState(app); }},
    {"pin-setup", "screens/auth/PinSetupScreen.qml", nullptr, [](AppMain& app) { authState(app); }},
    {"pin-setup-confirm", "screens/auth/PinSetupScreen.qml", nullptr,
     [](AppMain& app) { authState(app); },
     [](QQuickItem* root) { typeCode(root, "pinCode", "135790"); }},
    {"pin-choice", "screens/auth/ChangePinSelectionScreen.qml", nullptr,
     [](AppMain& app) { authState(app, true); },
     [](QQuickItem* root) {
         (void)QTest::qWaitFor([&] { return !root->findChild<PinChoiceForm*>()->loading(); },
                               10000);
     }},
    {"pin-change", "screens/auth/ChangePinScreen.qml", nullptr,
     [](AppMain& app) { authState(app, true); }},
    {"duress-pin-confirm", "screens/auth/ChangeDuressPinScreen.qml", nullptr,
     [](AppMain& app) { authState(app, true); },
     [](QQuickItem* root) {
         auto* form = root->findChild<PinChangeForm*>();
         typeCode(root, "pinCode", "123456");
         (void)QTest::qWaitFor([&] { return form->step() == 1; }, 10000);
         typeCode(root, "pinCode", "445566");
     }},
    {"two-factor", "screens/auth/TwoFactorScreen.qml", nullptr,
     [](AppMain& app) { authState(app, true); },
     [](QQuickItem* root) {
         (void)QTest::qWaitFor([&] { return !root->findChild<TwoFactorForm*>()->loading(); },
                               10000);
     }},
    {"account-deletion", "screens/account/AccountDeletionScreen.qml", nullptr,
     [](AppMain& app) { authState(app, true); }},
    {"consent", "screens/AppRoot.qml", nullptr,
     [](AppMain& app) {
         authState(app);
         app.preferences().remove(QLatin1String(pref::vpn_data_consent_given.name));
     },
     [](QQuickItem*) {
         (void)QTest::qWaitFor([] { return ui::services().consentPrompt->isOpen(); }, 10000);
     }},
};

constexpr QSize kWindowSize(1000, 720);

QList<QQuickItem*> allItems(QQuickItem* root) {
    QList<QQuickItem*> items{root};
    for (qsizetype i = 0; i < items.size(); ++i)
        items += items[i]->childItems();
    return items;
}

bool isA(const QObject* object, const char* className) {
    for (const QMetaObject* m = object->metaObject(); m; m = m->superClass())
        if (qstrcmp(m->className(), className) == 0) return true;
    return false;
}

qreal effectiveOpacity(const QQuickItem* item) {
    qreal opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

// Every picture in and every flag decided, and the message card at rest.
bool settled(QQuickItem* root, const MySnakeBar& bar, bool expectMessage) {
    if (expectMessage != bar.showing()) return false;
    for (QQuickItem* item : allItems(root)) {
        if (isA(item, "QQuickImageBase") && item->property("status").toInt() == 2) return false;
        for (const FlagRequest* flag : item->findChildren<FlagRequest*>(Qt::FindDirectChildrenOnly))
            if (flag->status() == FlagRequest::Status::Waiting) return false;
        if (item->objectName() == u"snakeBarCard" && bar.showing() && item->y() != 16) return false;
    }
    return true;
}

QString describe(const QQuickItem* item, const QString& text) {
    return QStringLiteral("%1 \"%2\"")
        .arg(QString::fromLatin1(item->metaObject()->className()), text.left(40));
}

// What a reviewer would object to in the frame.
QStringList findings(QQuickItem* root) {
    QStringList found;
    const QRectF window(QPointF(0, 0), QSizeF(kWindowSize));
    for (QQuickItem* item : allItems(root)) {
        const bool isText = isA(item, "QQuickText");
        const bool isInput = isA(item, "QQuickTextInput");
        if (!isText && !isInput) continue;
        if (!item->isVisible() || effectiveOpacity(item) < 0.05) continue;
        const QString text = item->property("text").toString();
        if (text.isEmpty()) continue;
        const QRectF drawn = item->mapRectToScene(item->boundingRect());
        if (!drawn.intersects(window)) continue;
        // A scrolling list or page goes on past the window's edge on purpose.
        bool scrolls = false;
        for (QQuickItem* p = item->parentItem(); p && !scrolls; p = p->parentItem())
            scrolls = isA(p, "QQuickFlickable");
        if (!scrolls && !window.contains(drawn))
            found << describe(item, text) + " runs out of the window";
        if (isText && item->property("truncated").toBool())
            found << describe(item, text) + " is elided or cut";
        // Containers that clip must hold their text whole, up to the first
        // scrolling list or page: that one cuts lines at its edge on purpose,
        // and whatever clips around it only repeats that cut.
        for (QQuickItem* p = item->parentItem(); p && !isA(p, "QQuickFlickable");
             p = p->parentItem()) {
            if (!p->clip() || isA(p->parentItem(), "QQuickFlickable")) continue;
            const QRectF box = p->mapRectToScene(p->boundingRect());
            if (drawn.intersects(box) && !box.contains(drawn.adjusted(1, 1, -1, -1)))
                found << describe(item, text) + " is cut by its container";
        }
        const QFont font = item->property("font").value<QFont>();
        const QRawFont raw = QRawFont::fromFont(font);
        for (const uint c : text.toUcs4()) {
            if (QChar::isSpace(c) || raw.supportsCharacter(c)) continue;
            found << describe(item, text) + QStringLiteral(" has U+%1, which %2 lacks")
                                                .arg(c, 4, 16, QLatin1Char('0'))
                                                .arg(raw.familyName());
            break;
        }
        if (!raw.familyName().startsWith(u"Outfit"))
            found << describe(item, text) + " is drawn in " + raw.familyName();
    }
    return found;
}

bool render(AppMain& app, const Scene& scene, bool dark, const QString& outDir,
            QStringList* problems) {
    app.theme().setDarkMode(dark);
    app.snakeBar().dismiss();
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(kWindowSize);
    app.attach(*view.engine());
    if (scene.setup) scene.setup(app);
    view.setSource(ui::moduleFile(QString::fromLatin1(scene.view)));
    const QString name =
        QStringLiteral("%1-%2").arg(QLatin1String(scene.name), dark ? "dark" : "light");
    if (view.status() != QQuickView::Ready) {
        for (const QQmlError& e : view.errors())
            *problems << name + ": " + e.toString();
        return false;
    }
    if (scene.arrange) scene.arrange(view.rootObject());
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        *problems << name + ": the window was never shown";
        return false;
    }
    // A message lasts 3 s and takes 1 s to come in: shown again if a slow
    // machine let it go before it came to rest.
    const bool message = scene.prepare != nullptr;
    const auto ready = [&] { return settled(view.rootObject(), app.snakeBar(), message); };
    for (int attempt = 0; attempt < 3 && !ready(); ++attempt) {
        if (scene.prepare) scene.prepare(app);
        const bool ended = QTest::qWaitFor(
            [&] { return ready() || (message && !app.snakeBar().showing()); }, 15000);
        if (!ended) break;
    }
    if (!ready()) *problems << name + ": never settled";
    // One more frame, so what settled is also drawn.
    view.update();
    QTest::qWait(50);
    const QImage frame = view.grabWindow();
    const QString file = QDir(outDir).filePath(name + QStringLiteral(".png"));
    if (frame.size() != kWindowSize || !frame.save(file)) {
        *problems << name + ": could not write " + file;
        return false;
    }
    for (const QString& f : findings(view.rootObject()))
        *problems << name + ": " + f;
    std::printf("%s\n", qPrintable(file));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The web view's engine is set up before the application object.
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tirn_screenshots OUT_DIR\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    QTemporaryDir state;
    qputenv("TIRNVPN_KEY_FILE", state.filePath("key").toUtf8());
    test::DevBackendProcess backend(state.filePath("backend"));
    if (!backend.start()) {
        std::fprintf(stderr, "tirn_screenshots: the dev backend did not start\n");
        return 1;
    }
    // Flags come from it: the app's settings point there.
    qputenv("TIRNVPN_API_BASE", backend.base().toUtf8());
    qputenv("TIRNVPN_CA_FILE", backend.ca().toUtf8());
    ShellWorld shell;
    g_shell = &shell;
    AppMain::Options options;
    options.tunnel = &shell.tunnel;
    options.clock = &shell.clock;
    options.publicIpLookup = []() -> QCoro::Task<QString> {
        co_return QStringLiteral("203.0.113.7");
    };
    AppMain application(state.filePath("documents"), std::move(options));
    application.preferences().set(pref::vpn_data_consent_given, true);

    QStringList problems;
    for (const Scene& scene : kScenes)
        for (const bool dark : {false, true})
            render(application, scene, dark, outDir, &problems);
    for (const QString& p : problems)
        std::fprintf(stderr, "tirn_screenshots: %s\n", qPrintable(p));
    return problems.isEmpty() ? 0 : 1;
}
