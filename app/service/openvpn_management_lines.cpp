#include "service/openvpn_management_lines.h"

#include <QRegularExpression>
#include <exception>

#include "model/vpn_stage.h"
#include "utils/app_log.h"

namespace tirn {

void ManagementLineHandler::resetBuffer() {
    buffer_.clear();
    decoder_.resetState();
}

void ManagementLineHandler::feed(const QByteArray& bytes) {
    buffer_ += decoder_.decode(bytes);
    qsizetype lastFeed = buffer_.lastIndexOf('\n');
    if (lastFeed < 0) {
        if (buffer_.size() > kMaxBuffered) {
            log::tirn(QStringLiteral("Management line too long, dropped"));
            buffer_.clear();
        }
        return;
    }
    QString complete = buffer_.left(lastFeed + 1);
    buffer_.remove(0, lastFeed + 1);
    log::mgmt(complete);
    try {
        parseChunk(complete);
    } catch (const std::exception& e) {
        log::tirn(QStringLiteral("Management parse error: ") + QString::fromUtf8(e.what()));
    }
}

void ManagementLineHandler::parseChunk(const QString& text) {
    for (const QString& raw : text.split('\n'))
        handleLine(raw.trimmed());
}

void ManagementLineHandler::beginStart(qint64 startTime, const QString& username,
                                       const QString& password) {
    startTime_ = startTime;
    username_ = username;
    password_ = password;
    postConnectStarted_ = false;
}

void ManagementLineHandler::forgetCredentials() {
    username_.clear();
    password_.clear();
}

void ManagementLineHandler::resetCounters() {
    bytesIn_ = QStringLiteral("0");
    bytesOut_ = QStringLiteral("0");
}

bool ManagementLineHandler::isStaleConnectLine(const QString& lower, qint64 startTime) {
    if (startTime == 0) return false;
    static const QRegularExpression stamp(QStringLiteral("(?:>state:|>log:)?(\\d{9,11}),"));
    QRegularExpressionMatch m = stamp.match(lower);
    if (!m.hasMatch()) return false;
    bool ok = false;
    qint64 when = m.captured(1).toLongLong(&ok);
    if (!ok) when = 0;
    return when > 0 && when < startTime - 1;
}

QStringList ManagementLineHandler::dnsServersIn(const QString& text) {
    static const QRegularExpression option(
        QStringLiteral("dhcp-option\\s+DNS\\s+(\\d+\\.\\d+\\.\\d+\\.\\d+)"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList servers;
    for (auto it = option.globalMatch(text); it.hasNext();)
        servers << it.next().captured(1);
    return servers;
}

void ManagementLineHandler::tunnelUpBy(const char* how) {
    if (sink_.currentStage() != stage::connected) {
        sink_.tunnelUp();
        sink_.publishStage(stage::connected);
        log::tirn(QString::fromLatin1(how));
    }
    if (!postConnectStarted_) {
        postConnectStarted_ = true;
        sink_.schedulePostConnect();
    }
}

void ManagementLineHandler::handleLine(const QString& line) {
    if (line.isEmpty()) return;
    const QString lower = line.toLower();
    const bool upLine = lower.contains(QLatin1String("initialization sequence completed")) ||
                        lower.contains(QLatin1String(",connected,success"));

    // 1. A CONNECTED replayed from an earlier session.
    if (upLine && isStaleConnectLine(lower, startTime_)) {
        log::tirn(QStringLiteral("Ignoring CONNECTED from the previous session"));
        return;
    }

    // 2. Credential query.
    if (line.startsWith(QLatin1String(">PASSWORD:Need"))) {
        if (!username_.isEmpty() && !password_.isEmpty()) {
            log::tirn(QStringLiteral("Responding to management auth query"));
            sink_.sendCommand(QStringLiteral("username \"Auth\" ") + username_);
            sink_.sendCommand(QStringLiteral("password \"Auth\" ") + password_);
        } else {
            log::tirn(QStringLiteral("Management asks for auth but no credentials available"));
        }
        return;
    }

    // 2a. The server refused the credentials: the attempt failed. (Only a
    // directly launched core's output would say so otherwise, and the core
    // the service starts is the usual one.)
    const bool authFailed = line.startsWith(QLatin1String(">PASSWORD:Verification Failed")) ||
                            lower.contains(QLatin1String("auth_failed"));
    if (authFailed && !isStaleConnectLine(lower, startTime_)) {
        const QString current = sink_.currentStage();
        if (current != stage::connected && current != stage::denied)
            sink_.publishStage(stage::denied);
        return;
    }

    // 3. Traffic counters from the status reply.
    const QString value = line.mid(line.lastIndexOf(',') + 1).trimmed();
    if (line.startsWith(QLatin1String("TUN/TAP read bytes,"))) bytesOut_ = value;
    if (line.startsWith(QLatin1String("TUN/TAP write bytes,"))) bytesIn_ = value;
    if (line.startsWith(QLatin1String("TCP/UDP read bytes,")) && value != QLatin1String("0"))
        bytesIn_ = value;
    if (line.startsWith(QLatin1String("TCP/UDP write bytes,")) && value != QLatin1String("0"))
        bytesOut_ = value;

    // 4. DNS servers the server pushed.
    if (line.contains(QLatin1String("dhcp-option DNS")) ||
        line.contains(QLatin1String("PUSH_REPLY"))) {
        QStringList servers = dnsServersIn(line);
        if (!servers.isEmpty()) {
            dnsServers_ = servers;
            log::tirn(QStringLiteral("DNS from mgmt PUSH_REPLY: ") +
                      servers.join(QStringLiteral(", ")));
        }
    }

    // 5 to 11: the first that matches.
    const QString current = sink_.currentStage();
    if (lower.contains(QLatin1String("initialization sequence completed"))) {
        tunnelUpBy("VPN connected via mgmt log (init sequence complete)");
    } else if (lower.contains(QLatin1String(",connected,success"))) {
        tunnelUpBy("VPN connected via management interface");
    } else if (lower.contains(QLatin1String(",assign_ip,")) ||
               lower.contains(QLatin1String(",connecting,"))) {
        if (current != stage::connected && current != stage::connecting)
            sink_.publishStage(stage::connecting);
    } else if (lower.contains(QLatin1String(",auth,"))) {
        if (current != stage::connected && current != stage::authenticating)
            sink_.publishStage(stage::authenticating);
    } else if (lower.contains(QLatin1String(",reconnecting,"))) {
        if (current != stage::reconnect) sink_.publishStage(stage::reconnect);
    } else if (lower.contains(QLatin1String(",exiting,"))) {
        sink_.tunnelExiting();
        // A refused attempt stays "denied" while the core winds down.
        if (current != stage::disconnected && current != stage::denied)
            sink_.publishStage(stage::disconnected);
    }
}

}  // namespace tirn
