// The OpenVPN management stream, line by line: receive buffering of text
// chunks, the line rules that turn the core's state and log lines into
// stages, counters, pushed DNS servers and credential answers, and the test
// for CONNECTED lines replayed from an earlier session. It only needs QtCore,
// so it is tested with recorded transcripts and fuzzed on its own; the
// effects go to a sink the engine implements.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

namespace tirn {

class ManagementLineSink {
  public:
    virtual ~ManagementLineSink() = default;
    virtual QString currentStage() const = 0;
    virtual void publishStage(const QString& stage) = 0;
    // One command line (without terminator). Never logged: credential
    // answers go through here.
    virtual void sendCommand(const QString& command) = 0;
    // The tunnel came up now: start timing the connection.
    virtual void tunnelUp() = 0;
    // Run the post-connect hardening (at most once per start request).
    virtual void schedulePostConnect() = 0;
    // The core is exiting: stop the traffic samples.
    virtual void tunnelExiting() = 0;
};

class ManagementLineHandler {
  public:
    // Text without a line feed beyond this is dropped: the stream comes from
    // another process and every read from outside is bounded.
    static constexpr qsizetype kMaxBuffered = 1 << 20;

    explicit ManagementLineHandler(ManagementLineSink& sink) : sink_(sink) {}

    // A new connection: empty receive buffer and a fresh decoder.
    void resetBuffer();
    // Bytes as read from the socket. Complete lines are logged and parsed;
    // a trailing partial line waits for the next chunk.
    void feed(const QByteArray& bytes);
    // Interprets complete lines (_parseMgmtResponse).
    void parseChunk(const QString& text);

    // The current start request: its time (seconds since the epoch) and the
    // credentials that answer a query. Clears the post-connect flag.
    void beginStart(qint64 startTime, const QString& username, const QString& password);
    void clearPostConnect() { postConnectStarted_ = false; }
    bool postConnectStarted() const { return postConnectStarted_; }
    void forgetCredentials();

    void resetCounters();
    QString bytesIn() const { return bytesIn_; }
    QString bytesOut() const { return bytesOut_; }

    QStringList pushedDnsServers() const { return dnsServers_; }
    void setPushedDnsServers(const QStringList& servers) { dnsServers_ = servers; }

    // A CONNECTED / initialisation-complete line whose own time lies more
    // than a second before the start belongs to an earlier session.
    static bool isStaleConnectLine(const QString& lower, qint64 startTime);
    // Every "dhcp-option DNS a.b.c.d" in the text, in order.
    static QStringList dnsServersIn(const QString& text);

  private:
    void handleLine(const QString& line);
    void tunnelUpBy(const char* how);

    ManagementLineSink& sink_;
    QStringDecoder decoder_{QStringDecoder::Utf8};
    QString buffer_;
    qint64 startTime_ = 0;
    QString username_;
    QString password_;
    bool postConnectStarted_ = false;
    QString bytesIn_ = QStringLiteral("0");
    QString bytesOut_ = QStringLiteral("0");
    QStringList dnsServers_;
};

}  // namespace tirn
