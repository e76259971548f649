// The application's one client of the backend: JSON over HTTPS with the
// user's bearer token. Every call ends in an ApiResponse.
#pragma once

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QString>
#include <chrono>
#include <optional>

#include <qcoro/qcorotask.h>

#include "data/api/api_response.h"

namespace tirn {

class PreferenceStore;

// Request fields in the order the caller inserted them.
using Fields = QList<QPair<QString, QJsonValue>>;

class ApiClient : public QObject {
    Q_OBJECT
  public:
    ApiClient(PreferenceStore& store, QString baseAddress, QObject* parent = nullptr);

    void updateHeader(bool isToken = false);

    QCoro::Task<ApiResponse> getData(QString path);
    // The same with a shorter limit than the client's own (never a longer one).
    QCoro::Task<ApiResponse> getData(QString path, std::chrono::milliseconds limit);
    QCoro::Task<ApiResponse> postData(QString path, Fields fields, bool isLogin = false);
    // A POST with `token` as the bearer token instead of the one held: for a
    // request that must still go out after the local sign-out (a queued
    // account deletion).
    QCoro::Task<ApiResponse> postDataAs(QString token, QString path, Fields fields);
    QCoro::Task<ApiResponse> postMultipartData(Fields fields, QString filePath);

    // Turns a received reply into an ApiResponse. Throws json::FormatError
    // when a non-200 reply is JSON but not an object (the caller maps that to
    // the connection failure).
    ApiResponse handleResponse(int status, const QByteArray& body, const QByteArray& contentType,
                               bool isLogin);

    const QString& baseAddress() const { return base_; }
    const QMap<QString, QString>& mainHeaders() const { return mainHeaders_; }
    std::optional<QString> token() const { return token_; }
    QNetworkAccessManager& network() { return network_; }

    // How long a request may take (30 s; shorter in tests).
    void setTimeout(std::chrono::milliseconds limit) { timeout_ = limit; }

    // A fields list as compact JSON text, keys in insertion order.
    static QByteArray encodeFields(const Fields& fields);

  private:
    QCoro::Task<ApiResponse> finish(QNetworkReply* reply, bool isLogin,
                                    std::optional<std::chrono::milliseconds> limit = {});
    QNetworkRequest request(const QString& path) const;

    PreferenceStore& store_;
    QString base_;
    std::optional<QString> token_;
    QMap<QString, QString> mainHeaders_;
    QNetworkAccessManager network_;
    std::chrono::milliseconds timeout_{30000};
};

// The message of a non-200 reply, from the backend's envelope.
// `decoded` is absent when the body is not JSON; `rawText` is the body.
QString errorMessage(int status, const std::optional<QJsonValue>& decoded,
                     const QByteArray& rawText);

}  // namespace tirn
