/*
 * Turns the core's text into stage changes, a DNS server list, traffic counters and calls on the
 * sink. Bytes from the management socket enter through feed, which cuts them into whole lines; a
 * launched core's output enters through parseCoreOutput. Both end in handleLine, which picks one
 * marker for the line and works through its steps in a fixed order, where an early return keeps
 * later steps from seeing the line. beginStart has to run before a session's lines arrive, because
 * the stale check, the credentials and the post-connect flag depend on it.
 */
#include "service/openvpn_management_lines.h"

#include <QRegularExpression>
#include <exception>

#include "service/openvpn_management_quote.h"
#include "utils/app_log.h"

namespace tirn {

namespace {

// What a marker in the core's text stands for.
enum class CoreEvent {
    authFailed,
    up,
    connecting,
    authenticating,
    reconnecting,
    exiting,
    needsElevation,
};

constexpr unsigned kManagement = 1u << unsigned(CoreText::managementLine);
constexpr unsigned kOutput = 1u << unsigned(CoreText::launchedOutput);

// The text must be lower case, or it can never match the lower-cased line. Commas around state
// names are part of the match: they keep ",connecting," from being found in a line with
// ",reconnecting,".
struct CoreMarker {
    const char* text;  // searched in the lower-cased line
    unsigned from;     // the sources it is read in
    CoreEvent event;
    const char* note = nullptr;  // logged when the line brings the tunnel up
};

// The first row whose text a line contains decides what the line means.
// The management interface is read by its state lines (and the up line of
// its log); a launched core's output by its log texts.
constexpr CoreMarker kCoreMarkers[] = {
    {">password:verification failed", kManagement, CoreEvent::authFailed},
    {"auth_failed", kManagement | kOutput, CoreEvent::authFailed},
    {"authentication failed", kOutput, CoreEvent::authFailed},
    {"initialization sequence completed", kManagement, CoreEvent::up,
     "VPN connected via mgmt log (init sequence complete)"},
    {"initialization sequence completed", kOutput, CoreEvent::up},
    {",connected,success", kManagement, CoreEvent::up, "VPN connected via management interface"},
    {",assign_ip,", kManagement, CoreEvent::connecting},
    {",connecting,", kManagement, CoreEvent::connecting},
    {"connecting to", kOutput, CoreEvent::connecting},
    {"tcp/udp: preserving recently used remote address", kOutput, CoreEvent::connecting},
    {"socket_flags:", kOutput, CoreEvent::connecting},
    {",auth,", kManagement, CoreEvent::authenticating},
    {",reconnecting,", kManagement, CoreEvent::reconnecting},
    {"reconnecting", kOutput, CoreEvent::reconnecting},
    {",exiting,", kManagement, CoreEvent::exiting},
    {"tcp/udp: closing socket", kOutput, CoreEvent::exiting},
    {"sigterm", kOutput, CoreEvent::exiting},
    {"process exiting", kOutput, CoreEvent::exiting},
    {"exiting due to fatal error", kOutput, CoreEvent::exiting},
    {"peer connection initiated", kOutput, CoreEvent::authenticating},
    {"tls: initial packet", kOutput, CoreEvent::authenticating},
    {"verify ok", kOutput, CoreEvent::authenticating},
    {"cannot open tun", kOutput, CoreEvent::needsElevation},
    {"error opening", kOutput, CoreEvent::needsElevation},
    {"permission denied", kOutput, CoreEvent::needsElevation},
    {"access is denied", kOutput, CoreEvent::needsElevation},
    {"all tap-windows adapters on this system are currently in use", kOutput,
     CoreEvent::needsElevation},
};

const CoreMarker* markerIn(const QString& lower, CoreText from) {
    const unsigned source = 1u << unsigned(from);
    for (const CoreMarker& marker : kCoreMarkers)
        if ((marker.from & source) && lower.contains(QLatin1String(marker.text))) return &marker;
    return nullptr;
}

}  // namespace

void ManagementLineHandler::resetBuffer() {
    buffer_.clear();
    // The decoder may hold half a character from the old connection, which would spoil the first
    // one of the new.
    decoder_.resetState();
}

// A read can end anywhere. ">STATE:17" leaves nothing to parse; a following "00000000,WAIT,\n>LO"
// completes one line and leaves ">LO" in the buffer for the next read.
void ManagementLineHandler::feed(const QByteArray& bytes) {
    buffer_ += decoder_.decode(bytes);
    qsizetype lastFeed = buffer_.lastIndexOf('\n');
    if (lastFeed < 0) {
        // Limits an unfinished line only. After the drop, the remainder of that line up to its
        // newline is read as a line of its own.
        if (buffer_.size() > kMaxBuffered) {
            log::tirn(QStringLiteral("Management line too long, dropped"));
            buffer_.clear();
        }
        return;
    }
    QString complete = buffer_.left(lastFeed + 1);
    // Taken out before parsing, so text whose handling throws is not parsed again with the next
    // read.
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
        handleLine(raw.trimmed(), CoreText::managementLine);
}

// Nothing is carried over between calls, so the text must hold whole lines; a line cut in two
// would be read as two.
void ManagementLineHandler::parseCoreOutput(const QString& text) {
    try {
        for (const QString& raw : text.split('\n'))
            handleLine(raw.trimmed(), CoreText::launchedOutput);
    } catch (const std::exception& e) {
        log::tirn(QStringLiteral("Output parse error: ") + QString::fromUtf8(e.what()));
    }
}

// startTime is in Unix seconds, like the stamps it is compared with; 0 turns the stale check off.
// The traffic counters are left alone here and in endSession; resetCounters is the call for them.
void ManagementLineHandler::beginStart(qint64 startTime, const QString& username,
                                       const QString& password) {
    startTime_ = startTime;
    username_ = username;
    password_ = password;
    postConnectStarted_ = false;
    dnsServers_.clear();
}

void ManagementLineHandler::forgetCredentials() {
    username_.clear();
    password_.clear();
}

void ManagementLineHandler::endSession() {
    forgetCredentials();
    dnsServers_.clear();
    postConnectStarted_ = false;
}

void ManagementLineHandler::resetCounters() {
    bytesIn_ = QStringLiteral("0");
    bytesOut_ = QStringLiteral("0");
}

// Looks at the first stamp in the line and allows one second of slack. With startTime 1700000100,
// a stamp of 1700000098 is stale and 1700000099 is not. A line without a stamp counts as current.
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

// Several lines can report the same connect, for example a state line and a log line; the stage
// test lets only the first one call tunnelUp and publish. The post-connect flag is separate from
// the stage, so a management line still schedules the hardening when launched output came first,
// and a reconnect in the same session does not schedule it again.
void ManagementLineHandler::tunnelUpBy(CoreText from, const char* note) {
    if (sink_.currentStage() != VpnStage::connected) {
        sink_.tunnelUp(from);
        sink_.publishStage(VpnStage::connected);
        if (note) log::tirn(QString::fromLatin1(note));
    }
    // The management link runs the post-connect hardening; a launched core's
    // own up line starts the DNS part at once (through tunnelUp).
    if (from == CoreText::managementLine && !postConnectStarted_) {
        postConnectStarted_ = true;
        sink_.schedulePostConnect();
    }
}

void ManagementLineHandler::takePushedDns(const QString& line, CoreText from) {
    if (!line.contains(QLatin1String("dhcp-option DNS")) &&
        !line.contains(QLatin1String("PUSH_REPLY")) &&
        !line.contains(QLatin1String("PUSH: Received control message:")))
        return;
    const QStringList servers = dnsServersIn(line);
    if (servers.isEmpty()) return;
    // Replaced, not added to; a push without DNS servers has returned above and keeps the earlier
    // list.
    dnsServers_ = servers;
    log::tirn((from == CoreText::managementLine ? QStringLiteral("DNS from mgmt PUSH_REPLY: ")
                                                : QStringLiteral("DNS servers from VPN: ")) +
              servers.join(QStringLiteral(", ")));
}

void ManagementLineHandler::handleLine(const QString& line, CoreText from) {
    if (line.isEmpty()) return;
    const QString lower = line.toLower();
    const CoreMarker* marker = markerIn(lower, from);

    // 1. A CONNECTED replayed from an earlier session.
    if (marker && marker->event == CoreEvent::up && isStaleConnectLine(lower, startTime_)) {
        log::tirn(QStringLiteral("Ignoring CONNECTED from the previous session"));
        return;
    }

    // 2. Credential query.
    if (line.startsWith(QLatin1String(">PASSWORD:Need"))) {
        // Both values must be non-empty and expressible as arguments before either is sent, so the
        // core does not get a username without its password.
        const std::optional<QString> user = managementArgument(username_);
        const std::optional<QString> secret = managementArgument(password_);
        if (!username_.isEmpty() && !password_.isEmpty() && user && secret) {
            log::tirn(QStringLiteral("Responding to management auth query"));
            sink_.sendCommand(QStringLiteral("username \"Auth\" ") + *user);
            sink_.sendCommand(QStringLiteral("password \"Auth\" ") + *secret);
        } else {
            log::tirn(QStringLiteral("Management asks for auth but no credentials available"));
        }
        return;
    }

    // 2a. The server refused the credentials: the attempt failed.
    if (marker && marker->event == CoreEvent::authFailed &&
        !isStaleConnectLine(lower, startTime_)) {
        const VpnStage current = sink_.currentStage();
        if (current != VpnStage::connected && current != VpnStage::denied)
            sink_.publishStage(VpnStage::denied);
        return;
    }

    if (from == CoreText::managementLine) {
        // 3. Traffic counters from the status reply.
        const QString value = line.mid(line.lastIndexOf(',') + 1).trimmed();
        // The core reads from the adapter what this machine sends, so TUN/TAP read counts as out
        // and write as in; for the TCP/UDP socket it is the reverse.
        if (line.startsWith(QLatin1String("TUN/TAP read bytes,"))) bytesOut_ = value;
        if (line.startsWith(QLatin1String("TUN/TAP write bytes,"))) bytesIn_ = value;
        // A non-zero socket count replaces the adapter count: after "TUN/TAP read bytes,1200",
        // "TCP/UDP write bytes,1500" makes bytesOut_ 1500, while a 0 leaves it at 1200.
        if (line.startsWith(QLatin1String("TCP/UDP read bytes,")) && value != QLatin1String("0"))
            bytesIn_ = value;
        if (line.startsWith(QLatin1String("TCP/UDP write bytes,")) && value != QLatin1String("0"))
            bytesOut_ = value;
    } else {
        if (lower.contains(QLatin1String("netsh")) &&
            lower.contains(QLatin1String("command failed")))
            log::tirn(QStringLiteral("NETSH command failed — elevation required"));
        if (lower.contains(QLatin1String("createfile failed")) &&
            lower.contains(QLatin1String("access is denied")))
            log::tirn(QStringLiteral("DCO device access denied — elevation required"));
    }

    // 4. DNS servers the server pushed.
    takePushedDns(line, from);

    // 5. The stage the line stands for.
    if (!marker) return;
    const VpnStage current = sink_.currentStage();
    switch (marker->event) {
        case CoreEvent::up:
            tunnelUpBy(from, marker->note);
            break;
        case CoreEvent::connecting:
            // A late line must not take a connected tunnel back to an earlier stage; only
            // reconnecting and exiting lines leave connected.
            if (current != VpnStage::connected && current != VpnStage::connecting)
                sink_.publishStage(VpnStage::connecting);
            break;
        case CoreEvent::authenticating:
            if (current != VpnStage::connected && current != VpnStage::authenticating)
                sink_.publishStage(VpnStage::authenticating);
            break;
        case CoreEvent::reconnecting:
            if (current != VpnStage::reconnect) sink_.publishStage(VpnStage::reconnect);
            break;
        case CoreEvent::exiting:
            // Called for each exiting line, so "sigterm" followed by "process exiting" on the next
            // line calls it twice. current was read before the call and does not reflect a stage
            // change made inside it.
            sink_.tunnelExiting();
            // A refused attempt stays "denied" while the core winds down.
            if (current != VpnStage::disconnected && current != VpnStage::denied)
                sink_.publishStage(VpnStage::disconnected);
            break;
        case CoreEvent::needsElevation:
            log::tirn(QStringLiteral("Elevation needed: ") + line);
            break;
        case CoreEvent::authFailed:  // handled above (a stale one changes nothing)
            break;
    }
}

}  // namespace tirn
