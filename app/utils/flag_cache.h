// Country flag pictures, downloaded once per address and kept on disk in the
// "flag_cache" folder of the documents folder: one file per address, named by
// the Base64url form (with its "=" padding) of the address's UTF-8 bytes. At
// most one download per address runs at a time, so many list rows asking for
// the same flag start one download. Views wait for a picture through
// FlagRequest and draw it through the "flags" image provider.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <optional>

class QNetworkReply;
class QQmlEngine;
class QJSEngine;

namespace tirn {

class FlagCache : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
  public:
    struct Limits {
        // No byte for this long ends a download.
        std::chrono::milliseconds timeout{5000};
        // A flag is a small picture; anything larger is not one.
        qint64 maxBytes = 1024 * 1024;
    };

    // No default argument: Qt 6.4 builds a QML singleton with a default
    // constructor when it has one, and every engine must get this instance.
    explicit FlagCache(QObject* parent) : FlagCache(Limits{}, parent) {}
    FlagCache(Limits limits, QObject* parent);

    // Uses "<documentsFolder>/flag_cache" (made when missing) and loads every
    // picture found there. A file whose name does not decode, or that is
    // empty or unreadable, is skipped.
    void init(const QString& documentsFolder);
    QString directory() const { return directory_; }

    // Starts a download of `url` unless it is cached or already downloading.
    // Only https addresses are fetched; any other fails at once.
    Q_INVOKABLE void ensureFlagCached(const QString& url);

    bool contains(const QString& url) const;
    bool isInFlight(const QString& url) const { return inFlight_.contains(url); }
    // The picture's bytes, empty when not cached. Safe from any thread.
    QByteArray bytes(const QString& url) const;
    // "image://flags/NAME" for a cached address, else empty.
    Q_INVOKABLE QString imageSource(const QString& url) const;

    static QString encodeName(const QString& url);
    // The address a cache file name stands for; nothing when the name is not
    // canonical Base64url of UTF-8 text.
    static std::optional<QString> decodeName(const QString& fileName);

    static FlagCache* create(QQmlEngine*, QJSEngine*);

  signals:
    // A download of `url` stored its picture.
    void flagCached(const QString& url);
    // A download of `url` ended without a picture (a later request tries again).
    void flagFailed(const QString& url);

  private:
    void finish(QNetworkReply* reply, const QString& url);
    void store(const QString& url, const QByteArray& bytes);

    Limits limits_;
    mutable QMutex mutex_;  // images_ is read by the image provider too
    QHash<QString, QByteArray> images_;
    QSet<QString> inFlight_;
    QString directory_;
    QNetworkAccessManager network_;
};

}  // namespace tirn
