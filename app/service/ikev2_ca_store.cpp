#include "service/ikev2_ca_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <memory>

#include "controller/pref.h"
#include "utils/backend_request.h"
#include "utils/signal_wait.h"

namespace tirn {

Ikev2CaStore::Ikev2CaStore(PreferenceStore& store, QString apiBase, std::function<qint64()> now)
    : store_(store), apiBase_(std::move(apiBase)), now_(std::move(now)) {}

// lifetime_ is the last member, so it goes first: a fetch in flight is
// aborted while the rest of the store still exists, and its coroutine finds
// the reference gone when it resumes.
Ikev2CaStore::~Ikev2CaStore() = default;

QString Ikev2CaStore::cached() const {
    QJsonValue value = store_.read(QString::fromLatin1(pref::ikev2_ca_cert.name));
    return value.isString() ? value.toString() : QString();
}

QCoro::Task<QString> Ikev2CaStore::get() {
    QString current = cached();
    if (!current.isEmpty()) {
        refreshIfStale();  // not awaited
        co_return current;
    }
    std::optional<QString> fetched = co_await refresh();
    co_return fetched.value_or(QString());
}

QCoro::Task<> Ikev2CaStore::refreshIfStale() {
    QJsonValue at = store_.read(QString::fromLatin1(pref::ikev2_ca_cert_fetched_at.name));
    if (at.isDouble() && double(qint64(at.toDouble())) == at.toDouble() &&
        now_() - qint64(at.toDouble()) < kMaxAgeMs)
        co_return;
    QPointer<QObject> alive(lifetime_.get());
    ++background_;
    co_await refresh();
    if (alive) --background_;
}

QCoro::Task<std::optional<QString>> Ikev2CaStore::refresh() {
    QPointer<QObject> alive(lifetime_.get());
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(
        network.get(backendRequest(QUrl(apiBase_ + QStringLiteral("api/app-settings")))));
    // The fetch is the store's: it ends when the store goes.
    QObject::connect(lifetime_.get(), &QObject::destroyed, reply.get(), &QNetworkReply::abort);
    const bool finished = reply->isFinished() ||
                          co_await signalWithin(reply.get(), &QNetworkReply::finished, kFetchLimit);
    if (!alive) co_return std::nullopt;  // the store is gone: touch nothing of it
    if (!finished) {
        reply->abort();
        co_return std::nullopt;
    }
    if (transportFailed(*reply)) co_return std::nullopt;  // no complete HTTP reply
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return std::nullopt;

    // The body in the character set the response declares (UTF-8 otherwise).
    const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    QByteArray charset = "UTF-8";
    if (int at = type.indexOf(QLatin1String("charset="), 0, Qt::CaseInsensitive); at >= 0)
        charset = type.mid(at + 8).section(';', 0, 0).trimmed().remove('"').toLatin1();
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid()) decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString body = decoder.decode(reply->readAll());

    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) co_return std::nullopt;
    QString certificate;
    const QJsonValue data = document.object().value(QLatin1String("data"));
    if (data.isObject()) {
        const QJsonValue member = data.toObject().value(QLatin1String("ikev2_ca_certificate"));
        if (!member.isUndefined() && !member.isNull() && !member.isString())
            co_return std::nullopt;  // a member of the wrong type
        certificate = member.toString();
    }
    store_.write(QString::fromLatin1(pref::ikev2_ca_cert_fetched_at.name), QJsonValue(now_()));
    if (!certificate.contains(QLatin1String("BEGIN CERTIFICATE"))) co_return cached();
    certificate = certificate.trimmed();
    store_.write(QString::fromLatin1(pref::ikev2_ca_cert.name), certificate);
    co_return certificate;
}

}  // namespace tirn
