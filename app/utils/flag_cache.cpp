/*
 * Keeps pictures in a hash keyed by address, filled from the cache folder by init and later by
 * HTTPS downloads. ensureFlagCached starts a download, finish judges the reply, and store puts the
 * bytes in the hash and then on disk before the signal goes out. The mutex guards only the hash;
 * the in-flight set and the folder path are used without it, so downloads must stay on one thread.
 * Without init, pictures live in memory only.
 */
#include "utils/flag_cache.h"

#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUrl>

#include "utils/app_log.h"
#include "utils/backend_request.h"
#include "view/flag_image_provider.h"
#include "view/ui_services.h"

namespace tirn {

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding;

bool isHttps(const QString& address) {
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

}  // namespace

FlagCache::FlagCache(Limits limits, QObject* parent) : QObject(parent), limits_(limits) {}

QString FlagCache::encodeName(const QString& url) {
    return QString::fromLatin1(url.toUtf8().toBase64(kBase64Url));
}

std::optional<QString> FlagCache::decodeName(const QString& fileName) {
    if (fileName.isEmpty()) return std::nullopt;
    const QByteArray name = fileName.toLatin1();
    // toLatin1 cannot keep characters outside Latin-1, so a name with one no longer matches here
    // and is refused.
    if (QString::fromLatin1(name) != fileName) return std::nullopt;
    // For example, the bytes "ab" encode as "YWI="; a file named "YWI" decodes to them too, but
    // encoding them again shows the difference.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(name, kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    // Only the one spelling this cache writes: no missing or extra padding.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.toBase64(kBase64Url) != name)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end an error. hasError means something only after
    // the conversion to QString has run.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString address = utf8(decoded.decoded);
    if (utf8.hasError()) return std::nullopt;
    return address;
}

void FlagCache::init(const QString& documentsFolder) {
    directory_ = documentsFolder + QStringLiteral("/flag_cache");
    QDir dir(directory_);
    if (!dir.mkpath(QStringLiteral("."))) return;
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo& info : files) {
        const std::optional<QString> url = decodeName(info.fileName());
        // The size is checked before reading, so a file listed as oversized is not loaded; exactly
        // maxBytes is still accepted.
        if (!url || info.size() == 0 || info.size() > limits_.maxBytes) continue;
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = file.readAll();
        if (bytes.isEmpty()) continue;
        QMutexLocker lock(&mutex_);
        images_.insert(*url, bytes);
    }
}

bool FlagCache::contains(const QString& url) const {
    QMutexLocker lock(&mutex_);
    return images_.contains(url);
}

QByteArray FlagCache::bytes(const QString& url) const {
    QMutexLocker lock(&mutex_);
    return images_.value(url);
}

QString FlagCache::imageSource(const QString& url) const {
    if (!contains(url)) return {};
    return QStringLiteral("image://%1/%2")
        .arg(QLatin1String(FlagImageProvider::kId), encodeName(url));
}

void FlagCache::ensureFlagCached(const QString& url) {
    if (contains(url) || inFlight_.contains(url)) return;
    if (!isHttps(url)) {
        // Never the address itself: it came from the backend's records.
        log::tirn(QStringLiteral("Flag not fetched: only https addresses are"));
        emit flagFailed(url);
        return;
    }
    inFlight_.insert(url);
    QNetworkRequest request = backendRequest(QUrl(url, QUrl::StrictMode));
    request.setTransferTimeout(static_cast<int>(limits_.timeout.count()));
    QNetworkReply* reply = network_.get(request);
    // Counts bytes as they arrive, so the limit does not depend on a length the server declares.
    // abort ends the reply with an error, which finish turns into flagFailed.
    connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply](qint64 received, qint64) {
        if (received > limits_.maxBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { finish(reply, url); });
}

void FlagCache::finish(QNetworkReply* reply, const QString& url) {
    reply->deleteLater();
    // Cleared before any signal, so a listener to flagFailed can ask for the same address again at
    // once.
    inFlight_.remove(url);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A redirect is not followed and sets no error of its own, so the status must be 200 as well.
    const QByteArray bytes =
        reply->error() == QNetworkReply::NoError && status == 200 ? reply->readAll() : QByteArray();
    if (bytes.isEmpty() || bytes.size() > limits_.maxBytes) {
        emit flagFailed(url);
        return;
    }
    store(url, bytes);
    emit flagCached(url);
}

void FlagCache::store(const QString& url, const QByteArray& bytes) {
    {
        // The lock ends before the disk write, so readers of the hash do not wait for the disk.
        QMutexLocker lock(&mutex_);
        images_.insert(url, bytes);
    }
    if (directory_.isEmpty()) return;
    // The disk copy is a convenience: failing to write it changes nothing.
    QSaveFile file(directory_ + u'/' + encodeName(url));
    // Without commit, QSaveFile drops what was written, so a partial picture never replaces a
    // whole one.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()) file.commit();
}

FlagCache* FlagCache::create(QQmlEngine*, QJSEngine*) {
    return ui::exposed(ui::services().flags);
}

}  // namespace tirn
