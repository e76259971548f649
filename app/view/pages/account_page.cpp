/*
 * Feeds the account page and carries out its actions. The getters derive their texts from the
 * current user each time they are called, so userChanged() is all the views need to read them
 * again. Reloads, the photo upload, the password change and revealing the username run as tasks on
 * tasks_, with flags that show progress and, for the password and the username, refuse a second
 * start. After a wait, a task looks at its cancel token before it changes the page.
 */
#include "view/pages/account_page.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include "controller/account_security.h"
#include "controller/auth_controller.h"
#include "controller/pref.h"
#include "data/api/api_client.h"
#include "utils/app_settings.h"
#include "view/pages/settings_page.h"
#include "view/ui_services.h"
#include "view/widgets/my_snake_bar.h"

namespace tirn {

namespace {

// May be null, in which case success() and error() show nothing.
MySnakeBar* bar() {
    return ui::services().snakeBar;
}
void success(const QString& title, const QString& text) {
    if (MySnakeBar* b = bar()) b->showSuccessSnakeBar(title, text);
}
void error(const QString& title, const QString& text) {
    if (MySnakeBar* b = bar()) b->showErrorSnakeBar(title, text);
}

const QString kPhotoFailed = QStringLiteral("Failed to update profile photo");

}  // namespace

AccountPage::AccountPage(QObject* parent)
    : QObject(parent),
      store_(ui::services().store),
      api_(ui::services().api),
      auth_(ui::services().auth),
      account_(ui::services().account),
      tasks_(log::tirn) {
    if (account_) connect(account_, &AccountSecurity::userChanged, this, &AccountPage::userChanged);
}

AccountPage::~AccountPage() = default;

// Without an account the map is empty, which hasUser() reads as no user and the text getters as
// blank fields.
QVariantMap AccountPage::user() const {
    return account_ ? account_->userValue().toMap() : QVariantMap{};
}

QString AccountPage::userText(const char* field) const {
    const QVariant value = user().value(QString::fromLatin1(field));
    // Only real strings count: a null or a number such as 5 in the field reads as empty.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

bool AccountPage::hasToken() const {
    // A missing token and an empty one both mean signed out.
    return store_ && !store_->get(pref::bearer_token).value_or(QString()).isEmpty();
}

bool AccountPage::hasUser() const {
    return !user().isEmpty();
}

bool AccountPage::isGuest() const {
    const QString mode = userText("login_mode");
    // With no user the mode is empty, so a signed-out page shows as a guest.
    return mode.isEmpty() || mode == u"guest";
}

QString AccountPage::displayName() const {
    for (const char* field : {"display_name", "name"})
        if (const QString text = userText(field); !text.isEmpty()) return text;
    return isGuest() ? QStringLiteral("Guest User") : QStringLiteral("Pro User");
}

QString AccountPage::subtitle() const {
    const QString email = userText("email");
    return email.isEmpty() ? QStringLiteral("Logged in") : email;
}

QUrl AccountPage::avatarUrl() const {
    QString image = userText("profile_image").trimmed();
    if (image.isEmpty()) return {};
    // A full address is used as it is. Otherwise the leading slashes go and the rest is appended
    // to the base: "//img/a.png" becomes "img/a.png". No slash is put between the two, so the base
    // address has to end in one.
    if (image.startsWith(u"http")) return QUrl(image);
    while (image.startsWith(u'/'))
        image.remove(0, 1);
    // The address from the settings serves when there is no API client.
    const QString base = api_ ? api_->baseAddress() : AppSettings::instance().apiBase();
    return QUrl(base + image);
}

QString AccountPage::detailName() const {
    const QString v = userText("name");
    return v.isEmpty() ? QStringLiteral("N/A") : v;
}
QString AccountPage::detailEmail() const {
    const QString v = userText("email");
    return v.isEmpty() ? QStringLiteral("N/A") : v;
}
QString AccountPage::detailPhone() const {
    const QString v = userText("phone");
    return v.isEmpty() ? QStringLiteral("N/A") : v;
}

QUrl AccountPage::picturesFolder() {
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
}

QString AccountPage::appVersion() {
    return SettingsPage::appVersion();
}

void AccountPage::setLoadingUser(bool loading) {
    // As in the setters below, the signal goes out only on a real change, so callers may set the
    // same value again.
    if (isLoadingUser_ == loading) return;
    isLoadingUser_ = loading;
    emit isLoadingUserChanged();
}
void AccountPage::setUploading(bool uploading) {
    if (uploading_ == uploading) return;
    uploading_ = uploading;
    emit uploadingChanged();
}
void AccountPage::setChangingPassword(bool busy) {
    if (changingPassword_ == busy) return;
    changingPassword_ = busy;
    emit changingPasswordChanged();
}
void AccountPage::setRevealing(bool busy) {
    if (revealing_ == busy) return;
    revealing_ = busy;
    emit revealingChanged();
}

// --- The user ---

void AccountPage::checkAndLoadUser() {
    tasks_.spawn([this](CancelToken c) { return loadUser(c); });
}

QCoro::Task<> AccountPage::loadUser(CancelToken cancel) {
    // Without a token a user left in memory is dropped. The signal is sent in either case, so the
    // views read the signed-out state.
    if (!hasToken() || !account_) {
        setLoadingUser(false);
        if (account_ && account_->user()) account_->setUser(std::nullopt);
        emit userChanged();
        co_return;
    }
    // The cached user is tried first, so the page has something to show while the backend is
    // asked. The loading state appears only when the cache gave nothing.
    if (!account_->user()) account_->loadUserFromCache();
    if (account_->user()) {
        setLoadingUser(false);
        co_await account_->getUsers();
        co_return;
    }
    setLoadingUser(true);
    try {
        co_await account_->getUsers();
    } catch (const std::exception&) {
        // Not shown: the screen offers "Retry".
    }
    if (!cancel.isCancelled()) setLoadingUser(false);
}

void AccountPage::refresh() {
    tasks_.spawn([this](CancelToken c) { return refreshTask(c); });
}

QCoro::Task<> AccountPage::refreshTask(CancelToken cancel) {
    if (!account_) co_return;
    // Asked for by the user, so loading shows even when a user is already there, and success gets
    // a message.
    setLoadingUser(true);
    try {
        co_await account_->getUsers();
    } catch (const std::exception&) {
        if (!cancel.isCancelled()) setLoadingUser(false);
        co_return;
    }
    if (cancel.isCancelled()) co_return;
    setLoadingUser(false);
    success(QStringLiteral("Success"), QStringLiteral("Account refreshed"));
}

void AccountPage::openDetails() {
    tasks_.spawn([this](CancelToken c) { return detailsTask(c); });
}

// The details open only after a reload that succeeded and left a user; a failed one ends without a
// signal or a message.
QCoro::Task<> AccountPage::detailsTask(CancelToken cancel) {
    if (!account_) co_return;
    try {
        co_await account_->getUsers();
    } catch (const std::exception&) {
        co_return;
    }
    if (!cancel.isCancelled() && hasUser()) emit detailsReady();
}

// --- The profile photo ---

void AccountPage::photoPickerOpening() {
    // Opened before the file picker takes the focus, so the PIN lock stays away. Matched by the
    // close in photoPickerCancelled() or, once a file is chosen, by the one in uploadTask().
    if (account_) account_->skipPin()->open();
}

void AccountPage::photoPickerCancelled() {
    if (account_) account_->skipPin()->close();
}

void AccountPage::uploadPhoto(const QUrl& file) {
    // A choice that is not a local file is handled as a cancelled picker, which closes the window
    // opened for it.
    if (!file.isLocalFile()) {
        photoPickerCancelled();
        return;
    }
    tasks_.spawn([this, path = file.toLocalFile()](CancelToken c) { return uploadTask(path, c); });
}

// Picks the text for a refused upload. A JSON object with a string "message" gives that message;
// other valid JSON, such as a list or {"message": 5}, gives the general text. A body that is not
// JSON is shown as it came, unless it is blank.
QString AccountPage::uploadError(const QString& body) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(body.toUtf8(), &parse);
    if (parse.error == QJsonParseError::NoError) {
        const QJsonValue message = doc.object().value(QStringLiteral("message"));
        return doc.isObject() && message.isString() ? message.toString() : kPhotoFailed;
    }
    return body.trimmed().isEmpty() ? kPhotoFailed : body;
}

QCoro::Task<> AccountPage::uploadTask(QString path, CancelToken cancel) {
    if (!api_ || !account_) co_return;
    // The skip-PIN window is closed on every way out, the page gone or not.
    const QPointer<AccountSecurity> account = account_;
    setUploading(true);
    ApiResponse reply;
    try {
        reply = co_await api_->postMultipartData({}, path);
    } catch (const std::exception&) {
        // A request that threw is marked with -1 instead of returning here, so the close below
        // serves both outcomes.
        reply.statusCode = -1;
    }
    // Comes before the cancel test and uses the local pointer, because after a cancel the page's
    // members must not be touched.
    if (account) account->skipPin()->close();
    if (cancel.isCancelled()) co_return;
    setUploading(false);
    if (reply.statusCode == -1) {
        error(QStringLiteral("Error"),
              QStringLiteral("Failed to update profile photo. Please try again."));
        co_return;
    }
    if (reply.statusCode != 200) {
        error(QStringLiteral("Error"), uploadError(reply.body));
        co_return;
    }
    // The upload reply is not read for the new photo; the user is loaded again, and the success
    // message waits for that.
    co_await account_->getUsers();
    if (cancel.isCancelled()) co_return;
    success(QStringLiteral("Success"), QStringLiteral("Profile photo updated!"));
}

// --- Password ---

QString AccountPage::passwordProblem(const QString& current, const QString& password,
                                     const QString& confirmation) {
    // The first problem found is the one reported: "abc" confirmed as "abd" gives the length
    // message, not the mismatch.
    if (current.isEmpty()) return QStringLiteral("Enter your current password!");
    if (password.isEmpty()) return QStringLiteral("Enter your new password!");
    if (password.size() < 8) return QStringLiteral("Password must be at least 8 characters!");
    if (password != confirmation) return QStringLiteral("Passwords do not match!");
    return {};
}

// True means that the request was started, not that the password changed. The outcome comes later,
// as passwordChangeDone() or an error message.
bool AccountPage::changePassword(const QString& current, const QString& password,
                                 const QString& confirmation) {
    const QString problem = passwordProblem(current, password, confirmation);
    if (!problem.isEmpty()) {
        if (MySnakeBar* b = bar()) b->showWarningSnakeBar(QStringLiteral("Validation"), problem);
        return false;
    }
    if (!auth_ || changingPassword_) return false;
    tasks_.spawn([this, current, password, confirmation](CancelToken c) {
        return changePasswordTask(current, password, confirmation, c);
    });
    return true;
}

QCoro::Task<> AccountPage::changePasswordTask(QString current, QString password,
                                              QString confirmation, CancelToken cancel) {
    setChangingPassword(true);
    ResponseModel result;
    // Noted in a flag so that the cancel test and the reset of the busy state below serve a thrown
    // error and a normal reply alike.
    bool failed = false;
    try {
        result = co_await auth_->changePasswordWithOld(current, password, confirmation);
    } catch (const std::exception&) {
        failed = true;
    }
    if (cancel.isCancelled()) co_return;
    setChangingPassword(false);
    if (failed) {
        error(QStringLiteral("Error"), QStringLiteral("Something went wrong. Please try again."));
    } else if (result.isSuccess) {
        emit passwordChangeDone();
        success(QStringLiteral("Success"), QStringLiteral("Password changed successfully!"));
    } else {
        // A refusal without a text, missing or empty, gets the general message.
        const QString message = result.message.value_or(QString());
        error(QStringLiteral("Error"),
              message.isEmpty() ? QStringLiteral("Failed to change password") : message);
    }
}

// --- User name ---

void AccountPage::revealUsername(const QString& password) {
    if (password.isEmpty()) {
        // Problems here go out through revealFailed() and not the snack bar, so the view that
        // asked for the password can show them.
        emit revealFailed(QStringLiteral("Enter your password."));
        return;
    }
    if (!account_ || revealing_) return;
    tasks_.spawn([this, password](CancelToken c) { return revealTask(password, c); });
}

QCoro::Task<> AccountPage::revealTask(QString password, CancelToken cancel) {
    setRevealing(true);
    Outcome<QString> outcome = co_await account_->revealUsername(password);
    if (cancel.isCancelled()) co_return;
    setRevealing(false);
    if (outcome.ok()) {
        // The username is only handed to the signal; the page keeps no copy.
        emit usernameRevealed(*outcome.value);
        co_return;
    }
    QString message = outcome.error;
    // The prefix is 11 characters long, so "Exception: Wrong password" is shown as "Wrong
    // password".
    if (message.startsWith(u"Exception: ")) message.remove(0, 11);
    emit revealFailed(message);
}

// --- Sign-out ---

void AccountPage::signOut() {
    if (account_) account_->logOut();
    // Both signals are sent even without an account object, so the view leaves the page in any
    // case.
    emit userChanged();
    emit signedOut();
}

}  // namespace tirn
