/*
 * Turns a VpnConfig into the server, certificate address and DNS servers of an IKEv2 connection,
 * and builds the command texts for Windows from them. parseConfig() tries the sources in a fixed
 * order and does not judge the server it finds, so the result has to pass isHostOrAddress() before
 * it goes into profileScript(). The functions share no changing state; what ties the commands
 * together is the profile name, which also names the network adapter.
 */
#include "service/ikev2_config.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace tirn::ikev2 {

namespace {

QString jsonText(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::String:
            return v.toString();
        case QJsonValue::Double: {
            const double d = v.toDouble();
            const qint64 whole = v.toInteger();
            // Whole numbers print without fraction or exponent: 1e3 gives 1000. For 1.5
            // toInteger() gives 0, which differs, so the text is 1.5.
            return double(whole) == d ? QString::number(whole) : QString::number(d);
        }
        case QJsonValue::Bool:
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Null:
        case QJsonValue::Undefined:
            return QString();
        case QJsonValue::Array:
            return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
        case QJsonValue::Object:
            return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    }
    return QString();
}

std::optional<Ikev2Config> fromJson(const QString& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    Ikev2Config config;
    config.server = jsonText(o.value(QLatin1String("server")));
    const QJsonValue url = o.value(QLatin1String("root_cert_url"));
    if (!url.isUndefined() && !url.isNull()) config.rootCertUrl = jsonText(url);
    const QJsonValue dns = o.value(QLatin1String("dns"));
    // The defaults stand in only when the member is missing or not an array; an empty array stays
    // empty, and dnsCommands() then gives no commands.
    if (dns.isArray()) {
        for (const QJsonValue& entry : dns.toArray())
            config.dns << jsonText(entry);
    } else {
        config.dns = defaultDns();
    }
    return config;
}

QString remoteHost(const QStringList& lines) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        // The blank after the word keeps out directives such as remote-cert-tls. The line "remote
        // host1 1194 udp" yields host1.
        if (!line.startsWith(QLatin1String("remote "))) continue;
        const QStringList words = line.split(blanks, Qt::SkipEmptyParts);
        if (words.size() >= 2) return words[1];
    }
    return QString();
}

}  // namespace

QStringList defaultDns() {
    return {QStringLiteral("1.1.1.1"), QStringLiteral("1.0.0.1")};
}

Ikev2Config parseConfig(const VpnConfig& vpn) {
    QString text = vpn.configText;
    // The pair is replaced first, or each CRLF would become two line ends.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    const QString t = text.trimmed();
    const QString address = vpn.serverAddress.trimmed();
    if (t.isEmpty() && !address.isEmpty()) return Ikev2Config{address, std::nullopt, defaultDns()};
    // A JSON object says what it has; one without a server has none.
    if (t.startsWith(u'{')) {
        // Text that starts with a brace but does not parse goes on as plain text; a lone "{abc"
        // then becomes the server, which isHostOrAddress() refuses.
        if (std::optional<Ikev2Config> json = fromJson(t)) return *json;
    }
    const QStringList lines = t.split(u'\n');
    QString server = remoteHost(lines);
    if (server.isEmpty() && !t.isEmpty()) server = t.contains(u'\n') ? lines.first().trimmed() : t;
    return Ikev2Config{server, std::nullopt, defaultDns()};
}

bool isHostOrAddress(const QString& server) {
    static const QRegularExpression host(QStringLiteral("^[A-Za-z0-9.:-]{1,253}$"));
    return host.match(server).hasMatch();
}

// The Stop preference makes a cmdlet error end the script, so PROFILE_CREATED appears only after
// the steps before it worked. The removal is exempt, because on a first run there is no profile to
// remove. `server` is placed unescaped inside double quotes, hence the precondition.
QString profileScript(const QString& server) {
    const QString name = QLatin1String(kProfileName);
    const QStringList lines = {
        QStringLiteral("$ErrorActionPreference = 'Stop'"),
        QStringLiteral("try { Remove-VpnConnection -Name \"%1\" -Force "
                       "-ErrorAction SilentlyContinue } catch {}")
            .arg(name),
        QStringLiteral("$eap = New-EapConfiguration"),
        QStringLiteral("Add-VpnConnection -Name \"%1\" -ServerAddress \"%2\" -TunnelType Ikev2 "
                       "-AuthenticationMethod Eap -EapConfigXmlStream $eap.EapConfigXmlStream "
                       "-EncryptionLevel Required -RememberCredential -Force | Out-Null")
            .arg(name, server),
        QStringLiteral("Set-VpnConnectionIPsecConfiguration -ConnectionName \"%1\" "
                       "-AuthenticationTransformConstants SHA256128 "
                       "-CipherTransformConstants AES256 -DHGroup Group14 "
                       "-IntegrityCheckMethod SHA256 -PfsGroup None -EncryptionMethod AES256 "
                       "-Force")
            .arg(name),
        QStringLiteral("Set-VpnConnection -Name \"%1\" -SplitTunneling $false -Force").arg(name),
        QStringLiteral("Write-Output \"PROFILE_CREATED\""),
    };
    return lines.join(u'\n');
}

// The "set" command replaces the adapter's list, so it must run before "add". With three servers
// the first two are used and the third is dropped. validate=no keeps netsh from testing whether
// the server answers.
QList<QStringList> dnsCommands(const QStringList& dns) {
    const QString name = QLatin1String(kProfileName);
    QList<QStringList> commands;
    if (dns.isEmpty()) return commands;
    commands << QStringList{QStringLiteral("interface"),
                            QStringLiteral("ip"),
                            QStringLiteral("set"),
                            QStringLiteral("dns"),
                            name,
                            QStringLiteral("static"),
                            dns[0],
                            QStringLiteral("validate=no")};
    if (dns.size() >= 2)
        commands << QStringList{QStringLiteral("interface"),
                                QStringLiteral("ip"),
                                QStringLiteral("add"),
                                QStringLiteral("dns"),
                                name,
                                dns[1],
                                QStringLiteral("index=2"),
                                QStringLiteral("validate=no")};
    return commands;
}

// Without such an adapter the query prints nothing, which parseTraffic() answers with none.
QString trafficScript() {
    return QStringLiteral(
               "Get-NetAdapterStatistics -Name \"%1\" -ErrorAction SilentlyContinue | "
               "ForEach-Object { \"$($_.ReceivedBytes)|$($_.SentBytes)\" }")
        .arg(QLatin1String(kProfileName));
}

std::optional<std::pair<QString, QString>> parseTraffic(const QString& output) {
    // "1200|3400" gives 1200 and 3400; empty output splits into a single part and gives none. The
    // parts stay text and are not tested for being numbers.
    const QStringList parts = output.trimmed().split(u'|');
    if (parts.size() != 2) return std::nullopt;
    return std::pair{parts[0], parts[1]};
}

}  // namespace tirn::ikev2
