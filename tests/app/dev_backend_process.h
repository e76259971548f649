// The dev backend as a child process of an application test: started on a
// fresh database, stopped and started again on the same port and data (a
// backend that goes away and comes back), and the log of the requests it
// served, one "METHOD /path -> status" line each.
#pragma once

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace tirn::test {

class DevBackendProcess {
  public:
    explicit DevBackendProcess(const QString& folder) : folder_(folder) {}
    ~DevBackendProcess() { stop(); }

    // Starts it (on `port`, or a free one) and waits for its banner.
    bool start(quint16 port = 0) {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(TIRN_DEVBACKEND_EXE, {"--port", QString::number(port), "--db",
                                             QDir(folder_).filePath("db.sqlite"), "--servers",
                                             TIRN_FIXTURES "/backend/servers.json", "--cert-dir",
                                             QDir(folder_).filePath("certs"), "--test-endpoints"});
        if (!process_.waitForStarted()) return false;
        QString banner;
        while (!banner.contains("ca certificate:")) {
            if (!process_.waitForReadyRead(30000)) return false;
            banner += QString::fromUtf8(process_.readAllStandardOutput());
        }
        QRegularExpressionMatch m = QRegularExpression("listening on (\\S+)").match(banner);
        if (!m.hasMatch()) return false;
        base_ = m.captured(1);
        port_ = quint16(QRegularExpression(":(\\d+)/$").match(base_).captured(1).toUInt());
        ca_ = QRegularExpression("ca certificate: (\\S+)").match(banner).captured(1);
        return true;
    }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        readLog();
        process_.terminate();
        process_.waitForFinished();
    }
    bool restart() {
        stop();
        return start(port_);
    }

    QString base() const { return base_; }
    QString ca() const { return ca_; }
    quint16 port() const { return port_; }

    // How many requests for `methodAndPath` ("POST /api/user/pin/verify")
    // it has answered so far.
    int served(const QString& methodAndPath) {
        readLog();
        return int(log_.count(QStringLiteral("] ") + methodAndPath + QStringLiteral(" -> ")));
    }

  private:
    void readLog() { log_ += QString::fromUtf8(process_.readAllStandardError()); }

    QString folder_;
    QProcess process_;
    QString base_;
    QString ca_;
    quint16 port_ = 0;
    QString log_;
};

}  // namespace tirn::test
