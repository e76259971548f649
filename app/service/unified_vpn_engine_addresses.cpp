/*
 * Reads a configuration's text line by line for its servers' IPv4 addresses and its VPN ports. The
 * address path collects entries first, keeps the literal IPv4 ones and sends host names one at a
 * time through a wait that ends with the lookup's answer or a timer, whichever comes first.
 * Nothing is kept between calls, and a line that does not fit is passed over without a report.
 */
#include "service/unified_vpn_engine_addresses.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <memory>
#include <optional>

#include <qcoro/qcorosignal.h>

namespace tirn::unified {

namespace {

// Ends one lookup wait: with the addresses, or empty at the limit.
class LookupRelay : public QObject {
    Q_OBJECT
  public:
    void finish(const QStringList& addresses) {
        // The first answer wins: timer and lookup both end here, and a later call must not change
        // the result or signal twice.
        if (result) return;
        result = addresses;
        emit done();
    }
    std::optional<QStringList> result;
  signals:
    void done();
};

QStringList lines(const QString& text) {
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // After the "\r\n" pass, or each such pair would become two line breaks.
    normalised.replace('\r', '\n');
    return normalised.split('\n');
}

QStringList words(const QString& line) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return line.split(space, Qt::SkipEmptyParts);
}

// The text after the first "=", trimmed; none without one.
std::optional<QString> valueOf(const QString& line) {
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) return std::nullopt;
    return line.mid(eq + 1).trimmed();
}

// Refuses text that is not wholly a decimal int; the port range is checked by the caller.
std::optional<int> portNumber(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

void addDistinct(QStringList& list, const QString& entry) {
    if (!entry.isEmpty() && !list.contains(entry)) list << entry;
}

QCoro::Task<QStringList> lookupWithin(HostLookup lookup, QString host,
                                      std::chrono::milliseconds limit) {
    // Owned by this frame: it goes only after the wait has resumed; a lookup
    // answering later finds it gone and is not delivered.
    auto relay = std::make_unique<LookupRelay>();
    // Both callbacks hold a guarded pointer, because either may fire after the other has ended the
    // wait and the relay has gone.
    QPointer<LookupRelay> r = relay.get();
    QTimer::singleShot(limit, relay.get(), [r] {
        if (r) r->finish({});
    });
    lookup(host, relay.get(), [r](const QStringList& found) {
        if (r) r->finish(found);
    });
    // A lookup may answer at once, before there is anything to wait for.
    if (!relay->result) co_await qCoro(relay.get(), &LookupRelay::done);
    co_return *relay->result;
}

}  // namespace

HostLookup systemHostLookup() {
    return [](const QString& host, QObject* context, std::function<void(QStringList)> done) {
        QHostInfo::lookupHost(host, context, [done](const QHostInfo& info) {
            // A failed lookup carries no addresses, so it reports an empty list through the same
            // call.
            QStringList found;
            for (const QHostAddress& address : info.addresses())
                if (address.protocol() == QAbstractSocket::IPv4Protocol)
                    found << address.toString();
            done(found);
        });
    };
}

bool isIpv4(const QString& text) {
    static const QRegularExpression quad(QStringLiteral(
        "^(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(\\.(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)){3}$"));
    return quad.match(text).hasMatch();
}

QStringList serverEntries(const VpnConfig& config) {
    QStringList entries;
    for (const QString& raw : lines(config.configText)) {
        const QString line = raw.trimmed();
        const QString lower = line.toLower();
        if (lower.startsWith(QLatin1String("remote "))) {
            const QStringList w = words(line);
            if (w.size() >= 2) addDistinct(entries, w[1]);
        } else if (lower.startsWith(QLatin1String("endpoint"))) {
            std::optional<QString> host = valueOf(line);
            if (!host) continue;
            // "Endpoint = [2001:db8::1]:51820" is cut at its last colon, then loses its brackets
            // and gives "2001:db8::1".
            const qsizetype colon = host->lastIndexOf(':');
            if (colon > 0) host->truncate(colon);
            host->remove('[');
            host->remove(']');
            addDistinct(entries, host->trimmed());
        }
    }
    addDistinct(entries, config.serverAddress.trimmed());
    return entries;
}

QCoro::Task<QStringList> serverIps(VpnConfig config, HostLookup lookup,
                                   std::chrono::milliseconds limit) {
    QStringList ips;
    for (const QString& entry : serverEntries(config)) {
        if (isIpv4(entry)) {
            addDistinct(ips, entry);
            continue;
        }
        QHostAddress address;
        if (address.setAddress(entry)) continue;  // IPv6: not on the IPv4 allow-list
        // Names are looked up in turn, so the limits add up: three silent hosts at 4000 ms each
        // hold the caller for 12 seconds.
        const QStringList found = co_await lookupWithin(lookup, entry, limit);
        for (const QString& ip : found)
            if (isIpv4(ip)) addDistinct(ips, ip);
    }
    co_return ips;
}

QString vpnPorts(const QString& configText) {
    QList<int> ports;
    bool defaultNeeded = false;
    const auto add = [&ports](std::optional<int> port) {
        if (port && *port >= 1 && *port <= 65535 && !ports.contains(*port)) ports << *port;
    };
    for (const QString& raw : lines(configText)) {
        const QString line = raw.trimmed();
        const QString lower = line.toLower();
        if (lower.startsWith(QLatin1String("endpoint"))) {
            const std::optional<QString> value = valueOf(line);
            // Without a colon lastIndexOf gives -1, so the whole value is tried as a number; a
            // bare host name then adds nothing.
            if (value) add(portNumber(value->mid(value->lastIndexOf(':') + 1)));
        } else if (lower.startsWith(QLatin1String("remote "))) {
            const QStringList w = words(line);
            const std::optional<int> port = w.size() >= 3 ? portNumber(w[2]) : std::nullopt;
            // "remote a udp" has no number in third place and asks for the default; "remote a
            // 70000" has one, which add then drops, and asks for nothing.
            if (port)
                add(port);
            else
                defaultNeeded = true;
        } else if (lower.startsWith(QLatin1String("port "))) {
            // last() has a word to return: the line is trimmed, so a match on "port " means more
            // text follows.
            add(portNumber(words(line).last()));
        }
    }
    // Added after the explicit ports: "remote a" followed by "port 443" gives "443,1194".
    if (defaultNeeded) add(1194);
    QStringList texts;
    for (int port : ports)
        texts << QString::number(port);
    return texts.join(',');
}

}  // namespace tirn::unified

#include "unified_vpn_engine_addresses.moc"
