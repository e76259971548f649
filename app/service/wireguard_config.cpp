/*
 * Turns the server's configuration text into the text of a WireGuard file. Line ends are made
 * uniform first, then the first characters choose the path: a WireGuard header goes to hardening,
 * a brace to the JSON reader, and anything else, JSON that fails to parse included, to hardening
 * as plain text. The JSON reader either extracts a whole file and hardens it or composes one from
 * single fields. No state is kept between calls, and the line tests further on rely on line feeds
 * being the sole line ends.
 */
#include "service/wireguard_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <cmath>
#include <initializer_list>
#include <optional>

#include "utils/app_log.h"

namespace tirn::wireguard {

namespace {

// Keys that may hold a whole WireGuard file, in the order they are tried.
constexpr const char* kWholeConfigKeys[] = {"wireguard_config", "wg_config",
                                            "wireguard_configuration", "config"};

QString withLineFeeds(QString text) {
    // The pair has to go first: replacing the lone carriage return first would turn "a\r\nb" into
    // "a\n\nb" and add an empty line after each line.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace('\r', '\n');
    return text;
}

QString leftTrimmedLower(const QString& line) {
    qsizetype start = 0;
    while (start < line.size() && line.at(start).isSpace())
        ++start;
    return line.mid(start).toLower();
}

bool anyLineStartsWith(const QStringList& lines, QLatin1String prefix) {
    for (const QString& line : lines)
        if (leftTrimmedLower(line).startsWith(prefix)) return true;
    return false;
}

bool isHeader(const QString& trimmed) {
    return trimmed.startsWith('[') && trimmed.endsWith(']');
}

// A JSON value as configuration text: numbers without a needless ".0",
// lists joined the way WireGuard writes them.
QString textForm(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::String:
            return value.toString();
        case QJsonValue::Bool:
            return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: {
            // Whole numbers within a double's exact range print as integers.
            const double d = value.toDouble();
            // The bound is 2^53, which also keeps the cast to qint64 in range. 1420.0 prints as
            // "1420", while 1.5 fails the truncation test and prints as "1.5".
            if (std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0)
                return QString::number(static_cast<qint64>(d));
            return QString::number(d, 'g', QLocale::FloatingPointShortest);
        }
        case QJsonValue::Array: {
            QStringList parts;
            for (const QJsonValue& item : value.toArray())
                parts << textForm(item);
            return parts.join(QLatin1String(", "));
        }
        case QJsonValue::Object:
            return QString::fromUtf8(
                QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        // firstOf filters out null and undefined before calling, so what arrives here is a null
        // inside a list; it leaves an empty item.
        default:
            return {};
    }
}

// The first of `keys` with a value (a null counts as absent).
std::optional<QString> firstOf(const QJsonObject& object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QJsonValue value = object.value(QLatin1String(key));
        // An empty string or an empty list counts as a value here, so a caller's default applies
        // only when every key is absent or null.
        if (!value.isUndefined() && !value.isNull()) return textForm(value);
    }
    return std::nullopt;
}

// The result is not passed to hardenConfig, so the DNS and PersistentKeepalive defaults below must
// stay here. The two keys and the endpoint have no default: when absent, their line is written
// with an empty value.
QString composed(const QJsonObject& o) {
    QString text;
    auto line = [&text](const QString& l) { text += l + '\n'; };
    line(QStringLiteral("[Interface]"));
    line(QStringLiteral("PrivateKey = ") +
         firstOf(o, {"private_key", "wg_private_key"}).value_or(""));
    line(QStringLiteral("Address = ") +
         firstOf(o, {"address", "wg_address"}).value_or(QStringLiteral("10.0.0.2/32")));
    line(QStringLiteral("DNS = ") +
         firstOf(o, {"dns", "wg_dns"}).value_or(QStringLiteral("1.1.1.1, 1.0.0.1")));
    if (auto mtu = firstOf(o, {"mtu", "wg_mtu"})) line(QStringLiteral("MTU = ") + *mtu);
    line(QString());
    line(QStringLiteral("[Peer]"));
    line(QStringLiteral("PublicKey = ") +
         firstOf(o, {"public_key", "wg_server_public_key", "server_public_key"}).value_or(""));
    // An empty string is treated like an absent key, because WireGuard does not accept a
    // PresharedKey line without a key.
    auto preshared = firstOf(o, {"preshared_key", "wg_preshared_key"});
    if (preshared && !preshared->isEmpty()) line(QStringLiteral("PresharedKey = ") + *preshared);
    line(QStringLiteral("Endpoint = ") +
         firstOf(o, {"endpoint", "wg_endpoint", "server"}).value_or(""));
    line(QStringLiteral("AllowedIPs = ") +
         firstOf(o, {"allowed_ips", "wg_allowed_ips"}).value_or(QStringLiteral("0.0.0.0/0, ::/0")));
    line(QStringLiteral("PersistentKeepalive = ") +
         firstOf(o, {"persistent_keepalive", "wg_persistent_keepalive"})
             .value_or(QStringLiteral("25")));
    return text;
}

// The JSON forms; nullopt when the text is not JSON (it is then read as a
// WireGuard file).
std::optional<QString> fromJson(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        log::wg(QStringLiteral("JSON parse error: ") + error.errorString());
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    for (const char* key : kWholeConfigKeys) {
        // The first key that is present and not null settles the matter. If its value is not a
        // string holding "[Interface]", the loop stops without trying the later keys and the file
        // is composed from the single fields.
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) continue;
        // The header may stand anywhere in the string, so leading comments are allowed. Line ends
        // are converted again because in the raw JSON they were escape sequences, which the pass
        // in parseConfigText could not see; they become real characters only after parsing.
        if (value.isString() && value.toString().contains(QLatin1String("[Interface]")))
            return hardenConfig(withLineFeeds(value.toString()));
        break;
    }
    return composed(object);
}

}  // namespace

QString parseConfig(const VpnConfig& config) {
    return parseConfigText(config.configText);
}

QString parseConfigText(const QString& configText) {
    // Trimming lets the prefix tests below work on text that begins with blank lines. Empty input
    // stays empty to the end: it has neither an [Interface] nor a [Peer] line, so hardening adds
    // nothing.
    const QString t = withLineFeeds(configText).trimmed();
    if (t.startsWith(QLatin1String("[Interface]")) || t.startsWith(QLatin1String("[interface]")))
        return hardenConfig(t);
    // The brace test keeps plain text away from the JSON parser and its error log. When parsing
    // fails, control falls through to the last line and the text is hardened as it stands.
    if (t.startsWith('{'))
        if (std::optional<QString> result = fromJson(t)) return *result;
    return hardenConfig(t);
}

QString hardenConfig(const QString& text) {
    return ensureKeepalive(ensureDns(text));
}

QString ensureDns(const QString& text) {
    QStringList lines = text.split('\n');
    if (anyLineStartsWith(lines, QLatin1String("dns"))) return text;
    // Only the first [Interface] gets the line, as the function returns right after inserting. If
    // the header is the last line, i + 1 equals the size and the insert appends. Without such a
    // header the text comes back unchanged and nothing is logged.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).trimmed().toLower() != QLatin1String("[interface]")) continue;
        lines.insert(i + 1, QLatin1String(kFallbackDnsLine));
        log::wg(QStringLiteral("Config had no DNS line — injected fallback resolvers"));
        return lines.join('\n');
    }
    return text;
}

QString ensureKeepalive(const QString& text) {
    const QStringList lines = text.split('\n');
    // One keepalive anywhere, even for a single peer, leaves the whole text as it is.
    if (anyLineStartsWith(lines, QLatin1String("persistentkeepalive"))) return text;
    bool hasPeer = false;
    for (const QString& line : lines)
        hasPeer = hasPeer || line.trimmed().toLower() == QLatin1String("[peer]");
    if (!hasPeer) return text;

    // A section ends at the last line or before a line that starts with "[";
    // each [Peer] section gets the keepalive as its last line.
    QStringList out;
    QString header;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        out << line;
        if (isHeader(line.trimmed())) header = line.trimmed();
        // The size test has to come first, as it stops lines.at(i + 1) from reading past the end.
        // For "[Interface]", "[Peer]", "PublicKey = a", "[Peer]", "PublicKey = b" the line is
        // added after indexes 2 and 4: index 2 is followed by a header, index 4 is the last. Index
        // 0 also ends a section, but its header is not [Peer].
        const bool sectionEnds = i + 1 == lines.size() || lines.at(i + 1).trimmed().startsWith('[');
        if (sectionEnds && header.toLower() == QLatin1String("[peer]"))
            out << QLatin1String(kKeepaliveLine);
    }
    log::wg(QStringLiteral("Config had no PersistentKeepalive — injected 25s"));
    return out.join('\n');
}

}  // namespace tirn::wireguard
