/*
 * Works out the PIN, two-factor and duress rows from two sources, the local preferences and the
 * user record, and carries out their actions. The row texts are computed at each read, and the one
 * signal `changed` makes bindings read them again, so code that alters a preference or the busy
 * flag emits it. Requests to the account run as coroutines in tasks_, each with a token that is
 * checked after every wait. Outcomes are shown in the snack bar.
 */
#include "view/pages/settings_page.h"

#include <QCoreApplication>
#include <QVariantMap>

#include "controller/account_security.h"
#include "controller/pref.h"
#include "utils/app_settings.h"
#include "utils/link_opener.h"
#include "view/ui_services.h"
#include "view/widgets/my_snake_bar.h"

namespace tirn {

namespace {

// Without a snack bar the message is dropped.
void message(bool success, const QString& title, const QString& text) {
    if (MySnakeBar* bar = ui::services().snakeBar)
        success ? bar->showSuccessSnakeBar(title, text) : bar->showErrorSnakeBar(title, text);
}

// A flag of the user record; an absent record or field is false.
bool userFlag(const AccountSecurity* account, const char* field) {
    if (!account) return false;
    return account->userValue().toMap().value(QString::fromLatin1(field)).toBool();
}

}  // namespace

SettingsPage::SettingsPage(QObject* parent)
    : QObject(parent),
      store_(ui::services().store),
      account_(ui::services().account),
      tasks_(log::tirn) {
    // One new record can alter several rows, so the account's signal is passed on as the page's
    // own.
    if (account_) connect(account_, &AccountSecurity::userChanged, this, &SettingsPage::changed);
}

SettingsPage::~SettingsPage() = default;

bool SettingsPage::pinEnabled() const {
    return store_ && store_->get(pref::is_pin_enabled);
}

bool SettingsPage::has2fa() const {
    return userFlag(account_, "has_2fa");
}

bool SettingsPage::twoFactorOn() const {
    // Both flags must be set: a record with is_2fa_enabled but no has_2fa reads as off.
    return has2fa() && userFlag(account_, "is_2fa_enabled");
}

QString SettingsPage::twoFactorSubtitle() const {
    if (!has2fa()) return QStringLiteral("Off — click to set up");
    return twoFactorOn() ? QStringLiteral("Enabled") : QStringLiteral("Disabled");
}

bool SettingsPage::duressSet() const {
    // Either source is enough, so a locally stored flag counts even when no user record is loaded.
    return userFlag(account_, "has_duress_pin") || (store_ && store_->get(pref::is_duress_pin_set));
}

QString SettingsPage::duressSubtitle() const {
    QString state = QStringLiteral("Off — click to set up");
    // A duress PIN is entered at the PIN screen, so one that is set while protection is off gets
    // its own text.
    if (duressSet())
        state = pinEnabled() ? QStringLiteral("On — click to change")
                             : QStringLiteral("Set, but PIN Protection is off");
    return state + QStringLiteral(
                       ". Emergency PIN: entering it instead of your normal PIN permanently "
                       "deletes your account and wipes the app.");
}

QString SettingsPage::appVersion() {
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("1.0.0") : QStringLiteral("Version ") + version;
}

void SettingsPage::enablePin() {
    if (!store_) return;
    // The two flags move together, here and in disablePin, and `changed` follows both writes so
    // that no binding reads a half-made change.
    store_->set(pref::is_pin_enabled, true);
    store_->set(pref::is_duress_pin_enabled, true);
    emit changed();
}

void SettingsPage::disablePin() {
    if (!store_) return;
    store_->set(pref::is_pin_enabled, false);
    store_->set(pref::is_duress_pin_enabled, false);
    emit changed();
}

void SettingsPage::setTwoFactorBusy(bool busy) {
    twoFactorBusy_ = busy;
    emit changed();
}

void SettingsPage::toggleTwoFactor(bool on) {
    // A second flip is ignored while the first is still waiting for its answer.
    if (!account_ || twoFactorBusy_) return;
    if (!has2fa()) {
        if (on) emit openTwoFactorSetup();
        emit changed();  // the switch goes back to the record's value
        return;
    }
    tasks_.spawn([this, on](CancelToken c) { return toggleTwoFactorTask(on, c); });
}

QCoro::Task<> SettingsPage::toggleTwoFactorTask(bool on, CancelToken cancel) {
    setTwoFactorBusy(true);
    bool ok = false;
    try {
        ok = co_await account_->toggle2fa(on);
    } catch (const std::exception&) {
        // Tested before anything else, so a cancelled task touches neither the busy flag nor the
        // snack bar.
        if (cancel.isCancelled()) co_return;
        setTwoFactorBusy(false);
        message(false, QStringLiteral("Error"), QStringLiteral("Failed to update 2FA settings."));
        co_return;
    }
    if (cancel.isCancelled()) co_return;
    // A false answer is a refusal without an exception; the record is not read again, and clearing
    // the busy flag makes the switch re-read its value.
    if (!ok) {
        setTwoFactorBusy(false);
        message(false, QStringLiteral("Error"),
                QStringLiteral("Failed to update 2FA. Please try again."));
        co_return;
    }
    // The record is read again before the busy flag drops, so the switch is redrawn from the
    // reloaded state when the success message appears.
    co_await account_->getUsers();
    if (cancel.isCancelled()) co_return;
    setTwoFactorBusy(false);
    message(true, on ? QStringLiteral("2FA Enabled") : QStringLiteral("2FA Disabled"),
            on ? QStringLiteral("2-Factor Authentication has been enabled.")
               : QStringLiteral("2-Factor Authentication has been disabled."));
}

void SettingsPage::twoFactorSetupClosed() {
    tasks_.spawn([this](CancelToken c) { return refreshUser(c); });
}

QCoro::Task<> SettingsPage::refreshUser(CancelToken cancel) {
    if (!account_) co_return;
    co_await account_->getUsers();
    // Emitted whether or not the read altered the record, since the rows also draw on preferences,
    // whose changes the page does not listen for.
    if (!cancel.isCancelled()) emit changed();
}

void SettingsPage::duressPinClosed(bool result, bool pinWasOn) {
    // Protection is switched on only if the screen reported success and the row had been drawn
    // with it off; otherwise the PIN flags stay as they are.
    if (result && !pinWasOn) {
        enablePin();
        if (MySnakeBar* bar = ui::services().snakeBar)
            bar->showSnakeBar(QStringLiteral("PIN Protection turned on"),
                              QStringLiteral("The Duress PIN works from the PIN screen, so PIN "
                                             "Protection is now on."));
    }
    // The record is read again whatever the result.
    tasks_.spawn([this](CancelToken c) { return refreshUser(c); });
}

void SettingsPage::openLink(const QString& which) {
    LinkOpener* links = ui::services().links;
    MySnakeBar* bar = ui::services().snakeBar;
    const auto stored = [this](const pref::Key<pref::OptText>& key) {
        // A missing store, an unset preference and a blank text all end as an empty address.
        return store_ ? store_->get(key).value_or(QString()).trimmed() : QString();
    };
    QString address;
    QString missing;
    if (which == u"faq") {
        address = stored(pref::faq_url);
        missing = QStringLiteral("Help & Support URL not configured");
    } else if (which == u"privacy") {
        address = stored(pref::privacy_policy);
        missing = QStringLiteral("Privacy Policy URL not configured");
    } else if (which == u"terms") {
        address = stored(pref::terms_condition);
        // Terms have a fallback built from the website setting, with a slash added only when the
        // site does not end in one.
        if (address.isEmpty()) {
            QString site = AppSettings::instance().website();
            if (!site.endsWith(u'/')) site += u'/';
            address = site + QStringLiteral("page/terms-and-conditions");
        }
    } else {
        // An unknown name is ignored without a message.
        return;
    }
    // Only "faq" and "privacy" can arrive here empty, because the terms fallback always contains
    // its page path.
    if (address.isEmpty()) {
        if (bar) bar->showInfoSnakeBar(QStringLiteral("Info"), missing);
        return;
    }
    if (links) links->open(address);
}

}  // namespace tirn
