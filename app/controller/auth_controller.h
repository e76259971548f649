// Sign-in, registration and change of password; stores the bearer token
// that sign-in and registration return.
#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include <qcoro/qcorotask.h>

#include "data/api/api_client.h"
#include "model/response_model.h"

namespace tirn {

// A declaration is enough because the class holds only a reference. The client's header is
// included in full since ApiResponse and Fields appear in the signatures below.
class PreferenceStore;

class AuthController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
  public:
    AuthController(ApiClient& api, PreferenceStore& store, QObject* parent = nullptr);

    bool isLoading() const { return isLoading_; }

    // Drives isLoading around the request and saves the token, as registration does; the screens
    // get a ResponseModel.
    QCoro::Task<ResponseModel> login(QString username, QString password);
    QCoro::Task<ResponseModel> registration(QString name, QString email, QString password,
                                            std::optional<QString> phone, QString displayName,
                                            QString firstName, std::optional<QString> lastName,
                                            QString username);
    QCoro::Task<ResponseModel> changePasswordWithOld(QString current, QString password,
                                                     QString confirmation);

    // The three Client functions only send the request and hand back the raw reply; isLoading and
    // the token stay untouched.
    QCoro::Task<ApiResponse> loginClient(QString username, QString password);
    QCoro::Task<ApiResponse> registrationClient(Fields fields);
    QCoro::Task<ApiResponse> changePasswordWithOldClient(QString current, QString password,
                                                         QString confirmation);

    void saveUserToken(const QString& token);
    static QString getDeviceId();
    static bool isEmailValid(const QString& text);

    // Resets isLoading without a request, for a screen whose registration ended in an exception.
    Q_INVOKABLE void updateError();

  signals:
    void isLoadingChanged();

  private:
    void setLoading(bool loading);

    // Borrowed, not owned: both must outlive the controller and its running requests.
    ApiClient& api_;
    PreferenceStore& store_;
    bool isLoading_ = false;
};

}  // namespace tirn
