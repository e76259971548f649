// What the VPN core says, line by line: the management stream (receive
// buffering of text chunks) and the output of a core the engine launched
// itself. One table of markers turns both into stages; the handler also
// keeps the traffic counters and the DNS servers the server pushed, answers
// credential queries, and tells CONNECTED lines replayed from an earlier
// session apart. It only needs QtCore, so it is tested with recorded
// transcripts and fuzzed on its own; the effects go to a sink the engine
// implements.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include "model/vpn_stage.h"

namespace tirn {

// Where a text of the core came from.
enum class CoreText {
    managementLine,  // the management interface (state, log and status lines)
    launchedOutput,  // standard output or error of a core the engine launched
};

class ManagementLineSink {
  public:
    virtual ~ManagementLineSink() = default;
    virtual VpnStage currentStage() const = 0;
    virtual void publishStage(VpnStage stage) = 0;
    // One command line (without terminator). Never logged: credential
    // answers go through here.
    virtual void sendCommand(const QString& command) = 0;
    // The tunnel came up now (it was not "connected" before): start timing
    // the connection.
    virtual void tunnelUp(CoreText from) = 0;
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
    // Interprets complete management lines (_parseMgmtResponse).
    void parseChunk(const QString& text);
    // A piece of a launched core's output, as read (_parseVpnOutput); each
    // line in it is interpreted.
    void parseCoreOutput(const QString& text);

    // The current start request: its time (seconds since the epoch) and the
    // credentials that answer a query. Clears the post-connect flag.
    void beginStart(qint64 startTime, const QString& username, const QString& password);
    void clearPostConnect() { postConnectStarted_ = false; }
    bool postConnectStarted() const { return postConnectStarted_; }
    void forgetCredentials();
    // The connection is over: credentials and pushed DNS servers forgotten,
    // the post-connect flag cleared.
    void endSession();

    void resetCounters();
    QString bytesIn() const { return bytesIn_; }
    QString bytesOut() const { return bytesOut_; }

    QStringList pushedDnsServers() const { return dnsServers_; }

    // A CONNECTED / initialisation-complete line whose own time lies more
    // than a second before the start belongs to an earlier session.
    static bool isStaleConnectLine(const QString& lower, qint64 startTime);
    // Every "dhcp-option DNS a.b.c.d" in the text, in order.
    static QStringList dnsServersIn(const QString& text);

  private:
    void handleLine(const QString& line, CoreText from);
    void takePushedDns(const QString& line, CoreText from);
    void tunnelUpBy(CoreText from, const char* note);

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
