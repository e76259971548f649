// The account screen's side in C++: who is signed in (from the user record
// AccountSecurity holds), loading and refreshing it, the profile photo
// upload, revealing the user name behind the password, the change of
// password and the sign-out. Results come back as the screen's messages.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>

#include "utils/task_scope.h"

namespace tirn {

class AccountSecurity;
class ApiClient;
class AuthController;
class PreferenceStore;

class AccountPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasToken READ hasToken NOTIFY userChanged)
    Q_PROPERTY(bool hasUser READ hasUser NOTIFY userChanged)
    Q_PROPERTY(bool isLoadingUser READ isLoadingUser NOTIFY isLoadingUserChanged)
    Q_PROPERTY(bool isGuest READ isGuest NOTIFY userChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY userChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY userChanged)
    Q_PROPERTY(QUrl avatarUrl READ avatarUrl NOTIFY userChanged)
    // The details dialog's values ("N/A" when absent).
    Q_PROPERTY(QString detailName READ detailName NOTIFY userChanged)
    Q_PROPERTY(QString detailEmail READ detailEmail NOTIFY userChanged)
    Q_PROPERTY(QString detailPhone READ detailPhone NOTIFY userChanged)
    Q_PROPERTY(bool uploading READ uploading NOTIFY uploadingChanged)
    Q_PROPERTY(bool changingPassword READ changingPassword NOTIFY changingPasswordChanged)
    Q_PROPERTY(bool revealing READ revealing NOTIFY revealingChanged)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    // Where the photo chooser opens: the user's pictures.
    Q_PROPERTY(QUrl picturesFolder READ picturesFolder CONSTANT)
  public:
    explicit AccountPage(QObject* parent = nullptr);
    ~AccountPage() override;

    bool hasToken() const;
    bool hasUser() const;
    bool isLoadingUser() const { return isLoadingUser_; }
    bool isGuest() const;
    QString displayName() const;
    QString subtitle() const;
    QUrl avatarUrl() const;
    QString detailName() const;
    QString detailEmail() const;
    QString detailPhone() const;
    bool uploading() const { return uploading_; }
    bool changingPassword() const { return changingPassword_; }
    bool revealing() const { return revealing_; }
    static QString appVersion();
    static QUrl picturesFolder();

    // On creation and from "Retry": the cached user at once when there is
    // one, the backend's afterwards.
    Q_INVOKABLE void checkAndLoadUser();
    // "Refresh Account".
    Q_INVOKABLE void refresh();
    // Reads the user again, then asks for the details dialog (detailsReady).
    Q_INVOKABLE void openDetails();

    // The file chooser is about to open: the PIN re-lock must not fire when
    // the focus comes back.
    Q_INVOKABLE void photoPickerOpening();
    // It closed without a file.
    Q_INVOKABLE void photoPickerCancelled();
    // It closed with `file`: uploads it as the profile photo.
    Q_INVOKABLE void uploadPhoto(const QUrl& file);

    // Checks the three fields in order, then submits; a refusal of the
    // checks is a "Validation" message and returns false.
    Q_INVOKABLE bool changePassword(const QString& current, const QString& password,
                                    const QString& confirmation);
    // The first failing check's message, or "" when all pass.
    Q_INVOKABLE static QString passwordProblem(const QString& current, const QString& password,
                                               const QString& confirmation);

    // The password dialog of the user-name row: usernameRevealed or
    // revealFailed answers.
    Q_INVOKABLE void revealUsername(const QString& password);

    // Signs out here (AccountSecurity::logOut), then signedOut.
    Q_INVOKABLE void signOut();

    // The upload's error text from a non-200 reply body.
    static QString uploadError(const QString& body);

  signals:
    void userChanged();
    void isLoadingUserChanged();
    void uploadingChanged();
    void changingPasswordChanged();
    void revealingChanged();
    void detailsReady();
    void passwordChangeDone();
    void usernameRevealed(const QString& username);
    void revealFailed(const QString& message);
    void signedOut();

  private:
    QVariantMap user() const;
    QString userText(const char* field) const;
    void setLoadingUser(bool loading);
    void setUploading(bool uploading);
    void setChangingPassword(bool busy);
    void setRevealing(bool busy);
    QCoro::Task<> loadUser(CancelToken cancel);
    QCoro::Task<> refreshTask(CancelToken cancel);
    QCoro::Task<> detailsTask(CancelToken cancel);
    QCoro::Task<> uploadTask(QString path, CancelToken cancel);
    QCoro::Task<> changePasswordTask(QString current, QString password, QString confirmation,
                                     CancelToken cancel);
    QCoro::Task<> revealTask(QString password, CancelToken cancel);

    PreferenceStore* store_;
    ApiClient* api_;
    QPointer<AuthController> auth_;
    QPointer<AccountSecurity> account_;
    bool isLoadingUser_ = true;
    bool uploading_ = false;
    bool changingPassword_ = false;
    bool revealing_ = false;
    TaskScope tasks_;
};

}  // namespace tirn
