/*
 * Checks the registration fields, asks for the data consent, sends the request and passes the
 * outcome on. submit() refuses without the acknowledgement or while busy, then starts run() as a
 * task: consent, fieldRuleErrors() for the messages under the fields, submitCheck() for the first
 * problem left, the request, then takeSignedInUser() and a reload of the user before registered()
 * goes out. After each wait the cancel token is looked at before the form is touched again.
 */
#include "view/forms/registration_form.h"

#include "controller/account_security.h"
#include "controller/auth_controller.h"
#include "controller/pref.h"
#include "controller/vpn_data_consent.h"
#include "model/register_model.h"
#include "view/forms/sign_in_form.h"
#include "view/widgets/my_snake_bar.h"

namespace tirn {

namespace {

// A field missing from the map reads as an empty string, so the checks treat it like one left
// blank.
QString text(const QVariantMap& fields, const char* name) {
    return fields.value(QLatin1String(name)).toString();
}
// For names, email and phone. The passwords are read with text() for the length, the comparison
// and the request, so spaces at their ends count.
QString trimmed(const QVariantMap& fields, const char* name) {
    return text(fields, name).trimmed();
}

struct Required {
    const char* field;
    const char* label;
};
// In the order of the form.
constexpr Required kRequired[] = {{"displayName", "Display Name"},
                                  {"username", "Username"},
                                  {"usernameRepeat", "Confirm Username"},
                                  {"password", "Password"},
                                  {"passwordRepeat", "Confirm Password"}};

constexpr int kMinPassword = 6;
constexpr int kMaxName = 100;

}  // namespace

RegistrationForm::RegistrationForm(QObject* parent) : FormBase(parent) {
    // The controller's loading state is part of busy(), so a change of it has to be announced as a
    // change of busy.
    if (ready()) connect(&auth(), &AuthController::isLoadingChanged, this, &FormBase::busyChanged);
}

bool RegistrationForm::busy() const {
    return FormBase::busy() || (ready() && auth().isLoading());
}

QVariantMap RegistrationForm::fieldRuleErrors(const QVariantMap& fields) {
    QVariantMap errors;
    // Emptiness is judged on the trimmed text, for passwords too: six spaces give "Password is
    // required".
    for (const Required& r : kRequired)
        if (trimmed(fields, r.field).isEmpty())
            errors.insert(QLatin1String(r.field), QLatin1String(r.label) + " is required");
    const QString email = trimmed(fields, "email");
    // The email is optional: an empty one passes and only one with text has to be valid.
    if (!email.isEmpty() && !AuthController::isEmailValid(email))
        errors.insert(QStringLiteral("email"), QStringLiteral("Enter a valid email address"));
    // A field shows one message, and insert() would replace the first, so the later rules skip a
    // field already marked as required. The length is taken before trimming, so spaces at the ends
    // count towards the 100.
    if (!errors.contains(QStringLiteral("username")) && text(fields, "username").size() > kMaxName)
        errors.insert(QStringLiteral("username"),
                      QStringLiteral("Username must be 100 characters or less"));
    if (!errors.contains(QStringLiteral("displayName")) &&
        text(fields, "displayName").size() > kMaxName)
        errors.insert(QStringLiteral("displayName"),
                      QStringLiteral("Display name must be 100 characters or less"));
    const QString password = text(fields, "password");
    if (!errors.contains(QStringLiteral("password")) && password.size() < kMinPassword)
        errors.insert(QStringLiteral("password"),
                      QStringLiteral("Password must be at least 6 characters"));
    return errors;
}

// Stops at the first problem, in the order of the tests. When run() calls it the field rules have
// passed, so what it can still find is a differing username, a confirmation under six characters
// or a differing password. With "secret1" and "secret2" both lengths pass and the last test
// answers "Password not matched!".
QString RegistrationForm::submitCheck(const QVariantMap& fields) {
    const QString email = trimmed(fields, "email");
    const QString username = trimmed(fields, "username");
    const QString usernameRepeat = trimmed(fields, "usernameRepeat");
    const QString password = text(fields, "password");
    const QString passwordRepeat = text(fields, "passwordRepeat");
    if (!email.isEmpty() && !AuthController::isEmailValid(email))
        return QStringLiteral("Enter valid email address!");
    if (trimmed(fields, "displayName").isEmpty()) return QStringLiteral("Enter display name!");
    if (username.isEmpty()) return QStringLiteral("Enter username!");
    if (usernameRepeat.isEmpty()) return QStringLiteral("Confirm your username!");
    // Usernames are compared trimmed, so "ann" and "ann " match, while the passwords below must be
    // equal to the last space.
    if (username != usernameRepeat) return QStringLiteral("Username does not match!");
    if (password.isEmpty()) return QStringLiteral("Enter password!");
    if (password.size() < kMinPassword)
        return QStringLiteral("Password length should be at least 6 characters!");
    if (passwordRepeat.isEmpty()) return QStringLiteral("Enter confirm password!");
    if (passwordRepeat.size() < kMinPassword)
        return QStringLiteral("Password length should be at least 6 characters!");
    if (password != passwordRepeat) return QStringLiteral("Password not matched!");
    return {};
}

QString RegistrationForm::nameFor(const QVariantMap& fields) {
    const QString first = trimmed(fields, "firstName");
    const QString last = trimmed(fields, "lastName");
    QString name;
    // Trimming removes the space left over when one part is missing: "Ann" with no last name gives
    // "Ann " and then "Ann". With both parts missing the name stays empty and the display name is
    // used.
    if (!first.isEmpty() || !last.isEmpty()) name = (first + u' ' + last).trimmed();
    return name.isEmpty() ? trimmed(fields, "displayName") : name;
}

void RegistrationForm::submit(const QVariantMap& fields, bool acknowledged) {
    if (!acknowledged) {
        snakeBar().showSnakeBar(QStringLiteral("Acknowledgment Required"),
                                QStringLiteral("You must acknowledge that you will keep your "
                                               "Username and Password secure before creating an "
                                               "account."));
        return;
    }
    if (busy()) return;
    // The fields are captured by value, because the caller's map may be gone while the task still
    // waits.
    scope_.spawn([this, fields](CancelToken c) { return run(fields, c); });
}

QCoro::Task<> RegistrationForm::run(QVariantMap fields, CancelToken cancel) {
    static const QString title = QStringLiteral("Sign Up");
    // Set before the consent question, so a second submit while it is open ends at the busy()
    // test.
    setBusy(true);
    if (!consent().hasConsent()) {
        const bool agreed = co_await consent().ensureConsent();
        if (cancel.isCancelled()) co_return;
        // A refused consent ends the attempt quietly: nothing was checked or sent.
        if (!agreed) {
            setBusy(false);
            co_return;
        }
    }
    // The whole map is replaced, so messages of an earlier submit disappear even when every field
    // is now right.
    fieldErrors_ = fieldRuleErrors(fields);
    emit fieldErrorsChanged();
    if (!fieldErrors_.isEmpty()) {
        setBusy(false);
        co_return;
    }
    if (const QString problem = submitCheck(fields); !problem.isEmpty()) {
        setBusy(false);
        snakeBar().showSnakeBar(QStringLiteral("Sign Up Field"), problem);
        co_return;
    }
    const QString phone = trimmed(fields, "phone");
    const QString last = trimmed(fields, "lastName");
    ResponseModel result;
    try {
        // An empty phone or last name is sent as no value at all, the other optional fields as
        // empty strings.
        result = co_await auth().registration(
            nameFor(fields), trimmed(fields, "email"), text(fields, "password"),
            phone.isEmpty() ? std::nullopt : std::optional<QString>(phone),
            trimmed(fields, "displayName"), trimmed(fields, "firstName"),
            last.isEmpty() ? std::nullopt : std::optional<QString>(last),
            trimmed(fields, "username"));
    } catch (const std::exception&) {
        // A cancel can also surface here after a failed request, so the token is tested before any
        // message is shown.
        if (cancel.isCancelled()) co_return;
        setBusy(false);
        snakeBar().showSnakeBar(title, QStringLiteral("Something went wrong!"));
        auth().updateError();
        co_return;
    }
    if (cancel.isCancelled()) co_return;
    if (!result.isSuccess) {
        setBusy(false);
        const QString message = result.message.value_or(QStringLiteral("Registration failed"));
        // HTTP status 409 means a conflict, taken here as an existing account, so the message adds
        // the hint to log in.
        if (result.statusCode == 409)
            snakeBar().showSnakeBar(QStringLiteral("Already Registered"),
                                    message + QStringLiteral(" Please login instead."));
        else
            snakeBar().showSnakeBar(title, message);
        co_return;
    }
    // On success the message carries the JSON reply, which is read twice: for the user and for the
    // recovery phrase.
    const QString reply = result.message.value_or(QString());
    takeSignedInUser(account(), store(), reply);
    QString phrase;
    try {
        const RegisterModel model = registerModelFromJson(reply);
        // A reply that cannot be parsed, or has no phrase, leaves the phrase empty. The
        // registration still counts, since the backend has already accepted it.
        if (model.data) phrase = model.data->recovery_phrase.value_or(QString());
    } catch (const std::exception&) {
    }
    co_await account().getUsers();
    if (cancel.isCancelled()) co_return;
    // Busy lasts through the reload, so the form takes no new submit before registered() goes out.
    setBusy(false);
    emit registered(phrase);
}

}  // namespace tirn
