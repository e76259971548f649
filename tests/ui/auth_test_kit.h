// What the Qt Quick tests of the sign-in and account-security screens need
// besides the screens: fresh accounts made on the real dev backend, the
// account's state as the backend sees it (a sign-in with a password, the
// user record), two-factor codes computed here (RFC 6238, the backend's own
// code), and the application's stored state. Exposed to the tests as the
// context property "authKit".
#pragma once

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QTemporaryDir>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include "../app/dev_backend_process.h"
#include "controller/account_security.h"
#include "controller/home_controller.h"
#include "controller/pref.h"
#include "data/api/api_client.h"
#include "main.h"
#include "totp.h"
#include "view/forms/consent_prompt.h"
#include "view/ui_services.h"

namespace tirn::test {

class AuthTestKit : public QObject {
    Q_OBJECT
  public:
    AuthTestKit(AppMain& app, DevBackendProcess& backend, QObject* parent = nullptr)
        : QObject(parent), app_(app), backend_(backend) {}

    // A new account on the backend (not signed in here): its user name,
    // password and recovery phrase.
    Q_INVOKABLE QVariantMap newAccount() {
        const QString username = QStringLiteral("ui_user_%1_%2")
                                     .arg(QDateTime::currentMSecsSinceEpoch() % 100000000)
                                     .arg(++accounts_);
        Scratch s(scratchFolder(), backend_.base());
        Fields fields = {{"email", username + "@example.net"},
                         {"password", kPassword},
                         {"device_id", "ui-tests"},
                         {"display_name", "UI Test"},
                         {"username", username}};
        const ApiResponse reply = QCoro::waitFor(s.api.postData("api/user_registration", fields));
        const QJsonObject data = QJsonDocument::fromJson(reply.body.toUtf8())["data"].toObject();
        return {{"username", username},
                {"password", QString::fromLatin1(kPassword)},
                {"phrase", data["recovery_phrase"].toString()},
                {"token", data["access_token"].toString()}};
    }

    // How the backend answers a sign-in with these credentials (200, 401).
    Q_INVOKABLE int loginStatus(const QString& username, const QString& password) {
        Scratch s(scratchFolder(), backend_.base());
        Fields fields = {{"username", username}, {"password", password}, {"device_id", "k"}};
        return QCoro::waitFor(s.api.postData("api/login", fields, true)).statusCode;
    }

    // The user record the backend holds for the account of `token`.
    Q_INVOKABLE QVariantMap userOf(const QString& token) {
        Scratch s(scratchFolder(), backend_.base(), token);
        const ApiResponse reply = QCoro::waitFor(s.api.getData("api/user"));
        return QJsonDocument::fromJson(reply.body.toUtf8())["data"].toObject().toVariantMap();
    }

    // Two-factor on for the account of `token`; returns its secret.
    Q_INVOKABLE QString enableTwoFactor(const QString& token) {
        Scratch s(scratchFolder(), backend_.base(), token);
        const Fields none;
        const ApiResponse setup = QCoro::waitFor(s.api.postData("api/user/2fa/setup", none));
        const QString secret =
            QJsonDocument::fromJson(setup.body.toUtf8())["data"]["secret"].toString();
        Fields code = {{"code", totp(secret)}};
        QCoro::waitFor(s.api.postData("api/user/2fa/verify", code));
        return secret;
    }

    // The code an authenticator app shows now for `secret`.
    Q_INVOKABLE QString totp(const QString& secret) const {
        const std::optional<QByteArray> key = devbackend::base32Decode(secret);
        return key ? devbackend::totpCode(*key, QDateTime::currentSecsSinceEpoch()) : QString();
    }

    // Signed in here as this account, through the application's own client.
    Q_INVOKABLE void signInAs(const QString& token) {
        app_.preferences().set(pref::bearer_token, token);
        app_.api().updateHeader(true);
    }
    // PIN set for the signed-in account (through the application).
    Q_INVOKABLE bool setPin(const QString& pin) {
        const bool set = QCoro::waitFor(account().pinSet(pin));
        if (set) {
            app_.preferences().set(pref::is_pin_set, true);
            app_.preferences().set(pref::is_pin_enabled, true);
        }
        return set;
    }
    Q_INVOKABLE void refreshUser() { QCoro::waitFor(account().getUsers()); }
    // Two-factor on or off for the signed-in account, as the settings do it.
    Q_INVOKABLE bool toggleTwoFactor(bool on) { return QCoro::waitFor(account().toggle2fa(on)); }

    // Nothing of the application's state left: signed out, store erased,
    // no message showing.
    Q_INVOKABLE void reset() {
        if (ConsentPrompt* prompt = ui::services().consentPrompt; prompt && prompt->isOpen())
            prompt->decline();
        account().setUser(std::nullopt);
        app_.preferences().erase();
        app_.api().updateHeader(true);
        account().skipPin()->closeNow();
    }
    Q_INVOKABLE void setConsent(bool given) {
        if (given)
            app_.preferences().set(pref::vpn_data_consent_given, true);
        else
            app_.preferences().remove(QLatin1String(pref::vpn_data_consent_given.name));
    }
    // A stored value as the store holds it (undefined when absent).
    Q_INVOKABLE QVariant stored(const QString& key) const {
        return app_.preferences().read(key).toVariant();
    }
    Q_INVOKABLE void store(const QString& key, const QVariant& value) {
        app_.preferences().write(key, QJsonValue::fromVariant(value));
    }
    Q_INVOKABLE bool skipPinActive() { return account().skipPin()->active(); }
    Q_INVOKABLE int failedPinAttempts() { return account().failedPinAttempts(); }
    Q_INVOKABLE bool deletionPending() { return account().deletionPending(); }
    // Requests of one kind ("POST /api/login") the backend has served.
    Q_INVOKABLE int served(const QString& methodAndPath) { return backend_.served(methodAndPath); }

  private:
    static constexpr char kPassword[] = "ui-secret-1";

    struct Scratch {
        Scratch(const QString& folder, const QString& base, const QString& token = {})
            : store(folder), api(store, base) {
            if (!token.isEmpty()) {
                store.set(pref::bearer_token, token);
                api.updateHeader(true);
            }
        }
        PreferenceStore store;
        ApiClient api;
    };

    QString scratchFolder() { return dir_.filePath(QString::number(++scratches_)); }
    AccountSecurity& account() { return *app_.home().accountSecurity(); }

    AppMain& app_;
    DevBackendProcess& backend_;
    QTemporaryDir dir_;
    int accounts_ = 0;
    int scratches_ = 0;
};

}  // namespace tirn::test
