/*
 * Carries out sign-in, registration and change of password as coroutines, each wrapping a bare
 * request in the isLoading flag and turning the reply into a ResponseModel. On a 200, sign-in and
 * registration read the access token and pass it to saveUserToken, which stores it and refreshes
 * the client's header for the requests that follow. The two differ in strictness: login falls back
 * to a simpler reading of the token, while registration lets an unreadable reply reach its caller
 * as an exception.
 */
#include "controller/auth_controller.h"

#include <QJsonObject>
#include <QRegularExpression>

#include "controller/pref.h"
#include "model/register_model.h"
#include "platform/device_info.h"

namespace tirn {

namespace {

// Reads data.access_token from a reply the records could not read.
std::optional<QString> plainAccessToken(const QString& reply) {
    try {
        // Missing keys do not throw here: a reply without `data` or without the token gives an
        // empty string. Only malformed JSON gives nullopt, and login then leaves the stored token
        // alone.
        QJsonObject data = json::parseObject(reply).value("data").toObject();
        return data.value("access_token").toString();
    } catch (const json::FormatError&) {
        return std::nullopt;
    }
}

// Treats an absent value and an empty one alike, so registration sends neither.
bool present(const std::optional<QString>& v) {
    return v && !v->isEmpty();
}

}  // namespace

AuthController::AuthController(ApiClient& api, PreferenceStore& store, QObject* parent)
    : QObject(parent), api_(api), store_(store) {}

// Emits on each call, even when the value stays the same, so a handler must not take the signal as
// proof of a change.
void AuthController::setLoading(bool loading) {
    isLoading_ = loading;
    emit isLoadingChanged();
}

void AuthController::updateError() {
    setLoading(false);
}

// Sign-in and registration both send this value as device_id, so a change here affects both
// requests.
QString AuthController::getDeviceId() {
    std::optional<std::string> id = platform::machine_id();
    return id ? QString::fromStdString(*id) : QStringLiteral("Loading...");
}

bool AuthController::isEmailValid(const QString& text) {
    // \w here means an ASCII letter, digit or underscore.
    static const QRegularExpression pattern(
        "^[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]+)*@([A-Za-z0-9_-]+\\.)+[a-zA-Z]{2,7}$");
    return pattern.match(text).hasMatch();
}

void AuthController::saveUserToken(const QString& token) {
    // The token is stored before the header is refreshed; keep this order, so that the refresh
    // works with the new token and not the previous one.
    store_.set(pref::bearer_token, token);
    api_.updateHeader(true);
}

QCoro::Task<ApiResponse> AuthController::loginClient(QString username, QString password) {
    // Built outside the co_await: GCC 12 cannot take a braced list of
    // literals inside a coroutine expression.
    Fields fields = {{QStringLiteral("username"), username},
                     {QStringLiteral("password"), password},
                     {QStringLiteral("device_id"), getDeviceId()}};
    co_return co_await api_.postData(QStringLiteral("api/login"), fields, /*isLogin=*/true);
}

// The fields are taken by value, so they live in the coroutine frame and do not depend on the
// caller's list during the request.
QCoro::Task<ApiResponse> AuthController::registrationClient(Fields fields) {
    co_return co_await api_.postData(QStringLiteral("api/user_registration"), std::move(fields));
}

QCoro::Task<ApiResponse> AuthController::changePasswordWithOldClient(QString current,
                                                                     QString password,
                                                                     QString confirmation) {
    Fields fields = {{QStringLiteral("old_password"), current},
                     {QStringLiteral("password"), password},
                     {QStringLiteral("password_confirmation"), confirmation}};
    co_return co_await api_.postData(QStringLiteral("api/user/change-password"), fields);
}

QCoro::Task<ResponseModel> AuthController::login(QString username, QString password) {
    setLoading(true);
    ApiResponse reply = co_await loginClient(username, password);
    ResponseModel result;
    if (reply.statusCode == 200) {
        // Only a reply the model cannot read takes the simpler path below. A model that reads well
        // but has no token saves an empty one.
        try {
            RegisterModel model = registerModelFromJson(reply.body);
            saveUserToken(model.data ? model.data->access_token.value_or(QString()) : QString());
        } catch (const json::FormatError&) {
            if (auto token = plainAccessToken(reply.body)) saveUserToken(*token);
        }
        result = {true, reply.body, std::nullopt};
    } else {
        result = {false, reply.body, reply.statusCode};
    }
    setLoading(false);
    co_return result;
}

QCoro::Task<ResponseModel> AuthController::registration(
    QString name, QString email, QString password, std::optional<QString> phone,
    QString displayName, QString firstName, std::optional<QString> lastName, QString username) {
    setLoading(true);
    Fields fields = {{QStringLiteral("email"), email},
                     {QStringLiteral("password"), password},
                     {QStringLiteral("device_id"), getDeviceId()},
                     {QStringLiteral("display_name"), displayName},
                     {QStringLiteral("username"), username}};
    // Optional details are added only when filled in, so the backend sees a missing field and not
    // an empty one.
    if (!name.isEmpty()) fields.append({QStringLiteral("name"), name});
    if (present(phone)) fields.append({QStringLiteral("phone"), *phone});
    if (!firstName.isEmpty()) fields.append({QStringLiteral("first_name"), firstName});
    if (present(lastName)) fields.append({QStringLiteral("last_name"), *lastName});

    ApiResponse reply = co_await registrationClient(fields);
    ResponseModel result;
    if (reply.statusCode == 200) {
        // An unreadable 200 reply is an error to the caller; isLoading stays
        // on until the screen calls updateError().
        RegisterModel model = registerModelFromJson(reply.body);
        saveUserToken(model.data ? model.data->access_token.value_or(QString()) : QString());
        result = {true, reply.body, std::nullopt};
    } else {
        // Starts as the raw body and is replaced only if that is JSON with a "message". So
        // {"message":"Name taken"} gives "Name taken", while a plain-text reply is passed on
        // unchanged.
        QString message = reply.body;
        try {
            QJsonObject body = json::parseObject(reply.body);
            if (body.contains("message")) message = body.value("message").toString();
        } catch (const json::FormatError&) {
        }
        result = {false, message, reply.statusCode};
    }
    setLoading(false);
    co_return result;
}

// Leaves the bearer token as it is: the reply is read for its message only. A refusal carries the
// raw body and no status code, so unlike after login the caller has just the text to go by.
QCoro::Task<ResponseModel> AuthController::changePasswordWithOld(QString current, QString password,
                                                                 QString confirmation) {
    setLoading(true);
    ApiResponse reply = co_await changePasswordWithOldClient(current, password, confirmation);
    ResponseModel result;
    if (reply.statusCode == 200)
        result = {true, response1ModelFromJson(reply.body).message, std::nullopt};
    else
        result = {false, reply.body, std::nullopt};
    setLoading(false);
    co_return result;
}

}  // namespace tirn
