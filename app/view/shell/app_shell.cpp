/*
 * Holds the application's decisions that are not tied to one screen: where to start, when to show
 * the PIN lock, whether consent is needed and how a request for notifications is served. It
 * answers with routes and signals and leaves the display to its listeners. On a return from the
 * background, applicationStateChanged marks the lock as showing and starts a short delay,
 * lockIfStillDue then asks for the lock or withdraws it, and pinLockClosed ends the cycle. Token,
 * PIN flags and the fetched links live in the preference store.
 */
#include "view/shell/app_shell.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>

#include <qcoro/qcoronetworkreply.h>

#include "controller/pref.h"
#include "controller/vpn_data_consent.h"
#include "model/settings_model.h"
#include "utils/app_log.h"
#include "utils/app_settings.h"
#include "utils/backend_request.h"
#include "view/ui_services.h"

namespace tirn {

AppShell::AppShell(PreferenceStore& store, VpnDataConsent* consent, QObject* parent)
    : QObject(parent),
      store_(store),
      consent_(consent),
      clock_([] { return QDateTime::currentMSecsSinceEpoch(); }) {
    lockDelay_.setSingleShot(true);
    lockDelay_.setInterval(kLockDelay);
    connect(&lockDelay_, &QTimer::timeout, this, &AppShell::lockIfStillDue);
    if (consent_)
        connect(consent_, &VpnDataConsent::consentChanged, this, &AppShell::needsConsentChanged);
}

bool AppShell::hasToken() const {
    const pref::OptText token = store_.get(pref::bearer_token);
    return token && !token->isEmpty();
}

bool AppShell::pinOn() const {
    // A PIN that is set but switched off does not lock.
    return store_.get(pref::is_pin_set) && store_.get(pref::is_pin_enabled);
}

AppShell::Route AppShell::startRoute() const {
    // The token is tested first, so a signed-out user goes to sign-in even when a PIN is still
    // stored.
    if (!hasToken()) return Route::SignIn;
    if (pinOn()) return Route::PinLock;
    return Route::MainFrame;
}

bool AppShell::hasView(const QString& path) const {
    return QFile::exists(ui::moduleFile(path).toString().mid(3));  // "qrc:/..." -> ":/..."
}

void AppShell::fetchSettings() {
    // The shell is passed as a parameter because a coroutine keeps its parameters, whereas
    // captures would die with this temporary lambda at the first suspension. The guard covers a
    // shell deleted during the wait.
    [](AppShell* self) -> QCoro::Task<> {
        QPointer<AppShell> guard(self);
        const bool ok = co_await self->fetchSettingsTask();
        if (guard) emit guard->settingsFetched(ok);
    }(this);
}

QCoro::Task<bool> AppShell::fetchSettingsTask() {
    QPointer<AppShell> self(this);
    QString base = apiBase_.isEmpty() ? AppSettings::instance().apiBase() : apiBase_;
    // The path below begins with a slash, so trailing ones are cut to avoid a double slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // The plain client: no bearer token goes with this request.
    QNetworkReply* reply =
        network_.get(backendRequest(QUrl(base + QStringLiteral("/api/app-settings"))));
    co_await qCoro(reply).waitForFinished();
    // Deletion waits for the event loop, so the reply can still be read below as long as no
    // further co_await comes in between.
    reply->deleteLater();
    if (!self) co_return false;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (transportFailed(*reply) || status != 200) co_return false;
    try {
        const SettingsModel model = settingsModelFromJson(QString::fromUtf8(reply->readAll()));
        const SettingsData data = model.data.value_or(SettingsData{});
        // A value that is missing or not a string becomes empty text and replaces the stored link.
        // Since parsing comes first, a failed request or malformed answer leaves the earlier links
        // untouched.
        const auto text = [](const QJsonValue& v) {
            return v.isString() ? v.toString() : QString();
        };
        store_.set(pref::privacy_policy, text(data.privacy_policy_url));
        store_.set(pref::terms_condition, text(data.terms_and_conditions_url));
        store_.set(pref::contract_url, text(data.contact_us_url));
        store_.set(pref::faq_url, text(data.faq_url));
        co_return true;
    } catch (const std::exception&) {
        co_return false;
    }
}

bool AppShell::needsConsent() const {
    return consent_ && !consent_->hasConsent();
}

void AppShell::askConsent() {
    // With no consent object or consent already given, the answer is sent before this call
    // returns, so listeners must be connected beforehand.
    if (!needsConsent()) {
        emit consentAnswered(true);
        return;
    }
    [](QPointer<AppShell> self, QPointer<VpnDataConsent> consent) -> QCoro::Task<> {
        const bool agreed = co_await consent->ensureConsent();
        if (self) emit self->consentAnswered(agreed);
    }(this, consent_);
}

void AppShell::requestOpenNotifications() {
    if (mainShellMounted_) {
        openNotificationsScreen();
        return;
    }
    // Repeated requests before the main shell exists merge into one pending request.
    if (!pendingOpenNotifications_) {
        pendingOpenNotifications_ = true;
        emit pendingOpenNotificationsChanged();
    }
}

void AppShell::openNotificationsScreen() {
    // The choice is made when this runs, so a deferred call follows the shell's state at that
    // later moment.
    if (mainShellMounted_)
        emit notificationsTabRequested();
    else
        emit notificationsPageRequested();
}

void AppShell::consumePendingNotificationsOpen() {
    if (!pendingOpenNotifications_) return;
    // Cleared before the signal, so a listener that calls back in does not open the screen twice.
    pendingOpenNotifications_ = false;
    emit pendingOpenNotificationsChanged();
    // After the frame that installed the hook has been drawn.
    QTimer::singleShot(0, this, &AppShell::openNotificationsScreen);
}

void AppShell::setMainShellMounted(bool mounted) {
    if (mounted == mainShellMounted_) return;
    mainShellMounted_ = mounted;
    emit mainShellMountedChanged();
}

void AppShell::applicationStateChanged(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) {
        // Only the first step away sets the time. Going from inactive to suspended keeps it, so
        // the absence is measured from its start.
        if (!wentToBackground_) backgroundedAt_ = now();
        wentToBackground_ = true;
        return;
    }
    if (!wentToBackground_) return;
    wentToBackground_ = false;
    if (backgroundedAt_) {
        const qint64 away = now() - *backgroundedAt_;
        backgroundedAt_.reset();
        // A short focus change re-locks and refreshes nothing.
        if (away < kShortAbsence.count()) return;
    }
    // The refresh comes before the PIN checks, so it happens whether or not a lock follows.
    if (hasToken()) emit refreshRequested();
    if (pinLockShowing_) return;
    if (lastUnlockAt_ && now() - *lastUnlockAt_ < kUnlockGrace.count()) return;
    if (skipPinCheck_ && skipPinCheck_()) return;
    if (!pinOn() || !hasToken()) return;
    // Set before the delay starts, so a second return during the delay stops at the check above
    // and does not restart the timer.
    pinLockShowing_ = true;
    emit pinLockShowingChanged();
    lockDelay_.start();
}

void AppShell::lockIfStillDue() {
    // The conditions are tested again because they may have changed during the delay. The flag
    // must be cleared here, or later returns would take the lock for open and skip it.
    if ((skipPinCheck_ && skipPinCheck_()) || !pinOn()) {
        pinLockShowing_ = false;
        emit pinLockShowingChanged();
        return;
    }
    log::tirn(QStringLiteral("Back from the background: PIN lock"));
    emit pinLockRequested();
}

void AppShell::pinLockClosed() {
    // The time is taken even if no lock was marked as showing, so the grace period starts in that
    // case too.
    lastUnlockAt_ = now();
    if (!pinLockShowing_) return;
    pinLockShowing_ = false;
    emit pinLockShowingChanged();
}

// Hands QML the shell registered with the UI services, so QML and C++ share one state.
AppShell* AppShell::create(QQmlEngine*, QJSEngine*) {
    return ui::exposed(ui::services().shell);
}

}  // namespace tirn
