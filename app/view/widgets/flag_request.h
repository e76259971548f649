// What one flag view waits for: the picture of `url` in the flag cache.
// Ready (with an image source) as soon as the picture is cached; Failed when
// its download ends without one, or when nothing arrived within `giveUpMs`.
// Asking starts the download unless it is cached or already under way.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QTimer>

namespace tirn {

class FlagCache;

class FlagRequest : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(int giveUpMs READ giveUpMs WRITE setGiveUpMs NOTIFY giveUpMsChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString source READ source NOTIFY statusChanged)
  public:
    enum class Status { Empty, Waiting, Ready, Failed };
    Q_ENUM(Status)

    // The process-wide cache when none is given.
    explicit FlagRequest(QObject* parent = nullptr);
    FlagRequest(FlagCache* cache, QObject* parent);

    QString url() const { return url_; }
    void setUrl(const QString& url);
    int giveUpMs() const { return giveUp_.interval(); }
    void setGiveUpMs(int ms);
    Status status() const { return status_; }
    QString source() const { return source_; }

  signals:
    void urlChanged();
    void giveUpMsChanged();
    void statusChanged();

  private:
    void ask();
    void settle(Status status);

    FlagCache* cache_;
    QString url_;
    QString source_;
    Status status_ = Status::Empty;
    QTimer giveUp_;
};

}  // namespace tirn
