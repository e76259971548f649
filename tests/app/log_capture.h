// Collects the application's log lines during a test, so tests can assert
// what was (and what was never) logged.
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

namespace tirn::test {

// Installs itself as the Qt message handler for its lifetime and hands the former handler back at
// the end. The static handler finds the object through current(), which is set before
// installation. Messages are stored under the mutex, then passed on to the former handler, so
// output still appears.
class LogCapture {
  public:
    LogCapture() {
        current() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QStringList lines() const {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    bool contains(const QString& text) const {
        // lines() returns a copy taken under the lock, so the search runs without holding it and
        // logging can go on meanwhile.
        for (const QString& line : lines())
            if (line.contains(text)) return true;
        return false;
    }
    qsizetype count(const QString& text) const {
        qsizetype n = 0;
        for (const QString& line : lines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    void clear() {
        QMutexLocker lock(&mutex_);
        lines_.clear();
    }

  private:
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (LogCapture* c = current()) {
            QMutexLocker lock(&c->mutex_);
            c->lines_ << text;
            if (c->previous_) c->previous_(type, context, text);
        }
    }

    mutable QMutex mutex_;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

}  // namespace tirn::test
