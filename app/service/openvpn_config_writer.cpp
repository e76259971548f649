/*
 * Filters a profile entry by entry, then appends what the kept part lacks. The loop in
 * buildOpenVpnConfig copies each accepted entry to the output and lets `record` note in `Seen`
 * which options it set. The second half reads those notes, or searches the text itself, to decide
 * which defaults to add. Only kept lines are recorded, so a dropped option does not suppress its
 * default. The management lines come near the end, once the credentials question is settled.
 */
#include "service/openvpn_config_writer.h"

#include <QStringList>
#include <algorithm>
#include <array>

#include "protocol/openvpn_options.h"

namespace tirn {

namespace {

namespace ovpn = protocol::openvpn;

// Lines dropped from the server's profile: ones that would drop privileges
// the Windows core needs, run scripts or plugins, redirect the log or the
// management interface, or re-enable compression and weak cipher settings.
constexpr std::array kDroppedExact = {
    "user nobody",   "group nogroup", "group nobody", "fast-io",
    "keysize 256",   "compress",      "daemon",       "management-query-passwords",
    "auth-user-pass"};

// A trailing space limits a prefix to the option with an argument: "up " matches `up script` but
// not `up-delay`, and "log " does not cover `log-append`, which has its own entry. The bare forms,
// where they matter, stand in the exact list. "comp-lzo" has no space and so matches with or
// without an argument.
constexpr std::array kDroppedPrefixes = {
    "ncp-ciphers",     "ncp-disable", "keysize ", "comp-lzo", "compress ", "auth-user-pass ",
    "script-security", "up ",         "down ",    "plugin ",  "log ",      "log-append ",
    "daemon ",         "management "};

bool isDropped(const QString& t) {
    for (const char* exact : kDroppedExact)
        if (t == QLatin1String(exact)) return true;
    for (const char* prefix : kDroppedPrefixes)
        if (t.startsWith(QLatin1String(prefix))) return true;
    // A proxy line is dropped here only when it also holds PROXY in capitals: `http-proxy PROXY
    // 8080` goes, `http-proxy host 8080` passes. The comparison is case-sensitive, so the option's
    // own name does not count.
    return (t.startsWith(QLatin1String("socks-proxy ")) ||
            t.startsWith(QLatin1String("http-proxy "))) &&
           t.contains(QLatin1String("PROXY"));
}

// What the kept lines set, including options inside kept blocks.
struct Seen {
    QString protocol;
    bool dataCiphers = false;
    bool resolvRetry = false;
    bool remoteCertTls = false;
    bool pull = false;
    bool redirectGateway = false;
    bool persistTun = false;
    bool verb = false;
    bool dev = false;
    bool windowsDriver = false;
    bool blockIpv6 = false;
};

void record(const QString& t, Seen& seen) {
    // The last word in lower case: `proto UDP` gives "udp". A later proto line replaces an earlier
    // one.
    if (t.startsWith(QLatin1String("proto ")))
        seen.protocol = t.split(' ', Qt::SkipEmptyParts).last().toLower();
    if (t.startsWith(QLatin1String("data-ciphers "))) seen.dataCiphers = true;
    if (t.startsWith(QLatin1String("resolv-retry"))) seen.resolvRetry = true;
    if (t.startsWith(QLatin1String("remote-cert-tls"))) seen.remoteCertTls = true;
    if (t == QLatin1String("pull")) seen.pull = true;
    if (t.startsWith(QLatin1String("redirect-gateway"))) seen.redirectGateway = true;
    if (t == QLatin1String("persist-tun")) seen.persistTun = true;
    if (t.startsWith(QLatin1String("verb "))) seen.verb = true;
    // The space after `dev` keeps other options such as `dev-node` from passing for a device
    // choice.
    if (t.startsWith(QLatin1String("dev-type ")) || t.startsWith(QLatin1String("dev ")))
        seen.dev = true;
    if (t.startsWith(QLatin1String("windows-driver"))) seen.windowsDriver = true;
    if (t == QLatin1String("block-ipv6")) seen.blockIpv6 = true;
}

// The leading line feed ends whatever line the text stopped on, since the joined profile has none
// at its end. Two blocks in a row are therefore parted by an empty line.
void appendBlock(QString& text, const QString& block) {
    text += '\n' + block + '\n';
}

}  // namespace

QString dataCiphersFor(const QString& cipher) {
    // This cipher already heads its list, so the general suffix would name it twice. Another one
    // is put in front: AES-256-CBC gives "AES-256-CBC:AES-256-GCM:AES-128-GCM".
    if (cipher == QLatin1String("AES-256-GCM"))
        return QStringLiteral("AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305");
    return cipher + QStringLiteral(":AES-256-GCM:AES-128-GCM");
}

OpenVpnConfigFile buildOpenVpnConfig(const VpnConfig& config, const QString& credentialsPath,
                                     int managementPort) {
    QString profile = config.configText;
    // The pairs must go first; otherwise each CR LF would turn into two line feeds and add an
    // empty line.
    profile.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    profile.replace('\r', '\n');

    // The profile as the VPN core reads it: an option, an inline block or a
    // comment is kept or dropped whole, so what is kept reads the same on its
    // own, and only what the service's option table allows is kept.
    const QStringList lines = profile.split('\n');
    const auto trimmed = [&lines](size_t line) { return lines[int(line)].trimmed(); };
    QStringList out;
    Seen seen;
    // Entries refer to lines by index, so they must be read from the same normalised text that
    // `lines` was split from.
    for (const ovpn::Entry& entry : ovpn::read_entries(profile.toStdString())) {
        if (!ovpn::check_entry(entry).empty()) continue;
        const QString t = trimmed(entry.first_line);
        if (entry.kind == ovpn::EntryKind::blank) {
            // Blank lines are kept only once something has been written, so the output does not
            // start with them.
            if (!out.isEmpty()) out << lines[int(entry.first_line)];
            continue;
        }
        if (entry.kind == ovpn::EntryKind::comment) {
            if (!t.contains(QLatin1String("auth-user-pass"))) out << lines[int(entry.first_line)];
            continue;
        }
        // The application hands the credentials over itself (below).
        if (isDropped(t) || entry.words[0] == "auth-user-pass") continue;
        // One dropped option inside a block takes the whole block with it: a `<connection>`
        // holding `socks-proxy PROXY 1080` goes together with its `remote`.
        const bool innerDropped =
            std::any_of(entry.inner.begin(), entry.inner.end(), [&](const ovpn::Entry& inner) {
                return inner.kind == ovpn::EntryKind::option &&
                       isDropped(trimmed(inner.first_line));
            });
        if (innerDropped) continue;
        // Copies the original lines, not the trimmed ones, so indentation and block contents stay
        // as they were.
        for (size_t i = entry.first_line; i < entry.first_line + entry.line_count; ++i)
            out << lines[int(i)];
        for (const ovpn::Entry& inner : entry.inner)
            if (inner.kind == ovpn::EntryKind::option) record(trimmed(inner.first_line), seen);
        // For a block, `t` is its opening line and not an option, so only its inner options are
        // recorded.
        if (entry.kind != ovpn::EntryKind::option) continue;
        record(t, seen);
        if (entry.words[0] == "cipher" && !seen.dataCiphers) {
            out << QStringLiteral("data-ciphers ") +
                       dataCiphersFor(QString::fromStdString(entry.words[1]));
            // Set here so that a second cipher line does not add another list.
            seen.dataCiphers = true;
        }
    }

    OpenVpnConfigFile file;
    // Both are needed; a user name alone counts as no credentials, and the core then asks over the
    // management interface.
    file.hasCredentials = !config.username.isEmpty() && !config.password.isEmpty();
    file.protocol = seen.protocol.isEmpty() ? QStringLiteral("auto") : seen.protocol;
    file.customDriver = seen.windowsDriver;

    QString text = out.join('\n');
    if (file.hasCredentials) {
        QString path = credentialsPath;
        // OpenVPN reads a backslash inside double quotes as an escape, so the path is written with
        // slashes.
        path.replace('\\', '/');
        appendBlock(text, QStringLiteral("auth-user-pass \"") + path + '"');
    }
    if (!seen.persistTun) appendBlock(text, QStringLiteral("persist-tun"));
    if (!seen.verb) appendBlock(text, QStringLiteral("verb 3"));
    if (!seen.resolvRetry) appendBlock(text, QStringLiteral("resolv-retry infinite"));
    if (!seen.remoteCertTls) appendBlock(text, QStringLiteral("remote-cert-tls server"));
    // `redirect-gateway` in the profile already settles the routing, and `pull` leaves it to what
    // the server pushes.
    if (!seen.redirectGateway && !seen.pull)
        appendBlock(text, QStringLiteral("redirect-gateway def1 bypass-dhcp"));
    if (!seen.dev) appendBlock(text, QStringLiteral("dev tun"));
    if (!seen.windowsDriver) appendBlock(text, QStringLiteral("windows-driver ovpn-dco"));
    // Without these filters the server could push back the compression options that were dropped
    // from the profile.
    if (!text.contains(QLatin1String("pull-filter")))
        appendBlock(text, QStringLiteral("pull-filter ignore \"comp-lzo\"\n"
                                         "pull-filter ignore \"compress\"\n"
                                         "pull-filter ignore \"block-outside-dns\""));
    if (!seen.blockIpv6) appendBlock(text, QStringLiteral("block-ipv6"));
    if (!text.contains(QLatin1String("connect-retry")))
        appendBlock(text, QStringLiteral("connect-retry 3 300"));
    if (!text.contains(QLatin1String("connect-timeout")))
        appendBlock(text, QStringLiteral("connect-timeout 30"));
    if (!text.contains(QLatin1String("server-poll-timeout")))
        appendBlock(text, QStringLiteral("server-poll-timeout 30"));
    // `keepalive` is shorthand that sets ping timers itself, so it is left out when the profile
    // has its own `ping`.
    if (!text.contains(QLatin1String("keepalive")) && !text.contains(QLatin1String("\nping ")))
        appendBlock(text, QStringLiteral("keepalive 10 60"));

    appendBlock(text, QStringLiteral("management 127.0.0.1 ") + QString::number(managementPort));
    // Makes the core ask for the user name and password over the management interface. appendBlock
    // has just ended the previous line, so none is needed in front.
    if (!file.hasCredentials) text += QStringLiteral("management-query-passwords");
    if (!text.contains(QLatin1String("tls-version-min")))
        appendBlock(text, QStringLiteral("tls-version-min 1.2"));
    // Needed when `management-query-passwords` was added last because the profile already had
    // `tls-version-min`.
    if (!text.endsWith('\n')) text += '\n';

    file.text = text;
    // The final line feed adds an empty piece, so "a", "b" and their line feeds count as 3.
    file.lineCount = int(text.split('\n').size());
    return file;
}

}  // namespace tirn
