// The root of the user interface (the application object of the views):
// where the splash screen leads, the application settings it fetches, the
// re-lock with the PIN screen when the application comes back from the
// background, and the opening of the notifications from a desktop
// notification, whether or not the main frame exists yet. The views do the
// page changes; this object decides them and tells them through signals.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QQmlEngine;
class QJSEngine;

namespace tirn {

class PreferenceStore;
class VpnDataConsent;

class AppShell : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool mainShellMounted READ mainShellMounted WRITE setMainShellMounted NOTIFY
                   mainShellMountedChanged)
    Q_PROPERTY(bool pendingOpenNotifications READ pendingOpenNotifications NOTIFY
                   pendingOpenNotificationsChanged)
    Q_PROPERTY(bool pinLockShowing READ pinLockShowing NOTIFY pinLockShowingChanged)
    Q_PROPERTY(bool needsConsent READ needsConsent NOTIFY needsConsentChanged)
  public:
    enum class Route { SignIn, PinLock, MainFrame };
    Q_ENUM(Route)

    static constexpr std::chrono::milliseconds kSplashDelay{2000};
    static constexpr std::chrono::milliseconds kShortAbsence{1500};
    static constexpr std::chrono::milliseconds kUnlockGrace{3000};
    static constexpr std::chrono::milliseconds kLockDelay{300};

    // Milliseconds since the epoch; tests move it by hand.
    using Clock = std::function<qint64()>;

    // `consent` may be null (no question asked: consent counts as given).
    AppShell(PreferenceStore& store, VpnDataConsent* consent, QObject* parent);

    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Whether the application is holding the PIN check off (the skip-PIN
    // window); none: never.
    void setSkipPinCheck(std::function<bool()> skip) { skipPinCheck_ = std::move(skip); }
    // The settings fetch's base address (default: the app's setting).
    void setApiBase(QString base) { apiBase_ = std::move(base); }

    // Where the splash screen leads for what is stored now.
    Q_INVOKABLE tirn::AppShell::Route startRoute() const;
    // Whether the module holds a view ("screens/auth/SignInScreen.qml"), so
    // a screen still to come can stand in for a placeholder.
    Q_INVOKABLE bool hasView(const QString& path) const;
    Q_INVOKABLE int splashDelayMs() const { return int(kSplashDelay.count()); }

    // The splash screen's settings fetch: the four link preferences.
    Q_INVOKABLE void fetchSettings();
    QCoro::Task<bool> fetchSettingsTask();

    // The data-collection question before the first route; answered by
    // consentAnswered. With consent already given it answers yes at once.
    bool needsConsent() const;
    Q_INVOKABLE void askConsent();

    // Navigation operations the screens share.
    Q_INVOKABLE void openMainShell() { emit mainShellRequested(); }
    // A signed-out user goes back to the sign-in screen.
    Q_INVOKABLE void openSignIn() { emit signInRequested(); }

    // Opening the notifications (a click on a desktop notification).
    Q_INVOKABLE void requestOpenNotifications();
    Q_INVOKABLE void openNotificationsScreen();
    Q_INVOKABLE void consumePendingNotificationsOpen();
    bool mainShellMounted() const { return mainShellMounted_; }
    void setMainShellMounted(bool mounted);
    bool pendingOpenNotifications() const { return pendingOpenNotifications_; }

    // The application's lifecycle (QGuiApplication::applicationStateChanged).
    void applicationStateChanged(Qt::ApplicationState state);
    Q_INVOKABLE void pinLockClosed();
    bool pinLockShowing() const { return pinLockShowing_; }
    // A lock decided on and about to be asked for.
    bool lockDue() const { return lockDelay_.isActive(); }

    static AppShell* create(QQmlEngine*, QJSEngine*);

  signals:
    void mainShellMountedChanged();
    void pendingOpenNotificationsChanged();
    void pinLockShowingChanged();
    void needsConsentChanged();
    void consentAnswered(bool agreed);
    void settingsFetched(bool ok);

    void mainShellRequested();
    void signInRequested();
    // The main frame's hook: select its Notifications tab.
    void notificationsTabRequested();
    // No main frame: push the stand-alone notifications page.
    void notificationsPageRequested();
    // Back from the background with a token: refresh the user and the inbox,
    // catch up an overdue rotation.
    void refreshRequested();
    // Show the PIN screen as the application lock.
    void pinLockRequested();

  private:
    qint64 now() const { return clock_(); }
    bool hasToken() const;
    bool pinOn() const;
    void lockIfStillDue();

    PreferenceStore& store_;
    QPointer<VpnDataConsent> consent_;
    Clock clock_;
    std::function<bool()> skipPinCheck_;
    QString apiBase_;
    QNetworkAccessManager network_;
    bool mainShellMounted_ = false;
    bool pendingOpenNotifications_ = false;
    bool pinLockShowing_ = false;
    bool wentToBackground_ = false;
    std::optional<qint64> backgroundedAt_;
    std::optional<qint64> lastUnlockAt_;
    QTimer lockDelay_;
};

}  // namespace tirn
