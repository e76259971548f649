/*
 * Looks a setting up by key in one table and returns the first usable value from the environment,
 * then TirnVPN.ini, then the compiled-in default. The public getters go through value(), and a few
 * also shape the text or fill in for an empty one. No value is kept in the object between calls. A
 * refused value does not fail the lookup; it only passes the turn to the next source.
 */
#include "utils/app_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include "utils/app_log.h"

namespace tirn {

namespace {

struct Setting {
    const char* key;
    const char* env;
    const char* fallback;
    // Addresses something is downloaded from and then run: a value that is
    // not https is refused (logged) and counts as unset.
    bool httpsOnly = false;
};

// The one table of settings: key in TirnVPN.ini, environment variable, default.
constexpr Setting kSettings[] = {
    {"api_base", "TIRNVPN_API_BASE", "https://api.tirnvpn.com/"},
    {"public_ip_services", "TIRNVPN_PUBLIC_IP_SERVICES",
     "https://api.ipify.org,https://ifconfig.me/ip,https://icanhazip.com"},
    {"website", "TIRNVPN_WEBSITE", "https://tirnvpn.com/"},
    {"dns_probe_host", "TIRNVPN_DNS_PROBE_HOST", "example.com"},
    {"wireguard_installer_url", "TIRNVPN_WIREGUARD_INSTALLER_URL",
     "https://download.wireguard.com/windows-client/wireguard-installer.exe", true},
    // The signer the downloaded installer's certificate must name.
    {"wireguard_signer_subject", "TIRNVPN_WIREGUARD_SIGNER_SUBJECT", "WireGuard LLC"},
    {"extra_ca_file", "TIRNVPN_CA_FILE", ""},
    {"ikev2_ca_sha256", "TIRNVPN_IKEV2_CA_SHA256", ""},
    {"documents_folder", "TIRNVPN_DOCUMENTS_DIR", ""},
    // Where a signed-out user asks for the deletion of an account (https).
    {"account_deletion_page", "TIRNVPN_ACCOUNT_DELETION_PAGE",
     "https://tirnvpn.com/page/delete-account"},
};

QString settingsFilePath() {
    // applicationDirPath needs the application object; before it exists the current folder stands
    // in, so an early lookup may read a different file.
    QString dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return dir + "/TirnVPN.ini";
}

bool isHttpsAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

bool acceptable(const Setting& s, const QString& text, const char* source) {
    if (!s.httpsOnly || isHttpsAddress(text)) return true;
    // Named by key and source only: the value may carry a user name or token.
    log::tirn(QStringLiteral("Setting %1 from %2 refused: not an https address")
                  .arg(QLatin1String(s.key), QLatin1String(source)));
    return false;
}

}  // namespace

QString AppSettings::value(const char* key) const {
    for (const Setting& s : kSettings) {
        if (qstrcmp(s.key, key) != 0) continue;
        QByteArray env = qgetenv(s.env);
        // An empty variable counts as unset and cannot blank out a value from the file.
        if (!env.isEmpty() && acceptable(s, QString::fromUtf8(env), s.env))
            return QString::fromUtf8(env);
        QSettings file(settingsFilePath(), QSettings::IniFormat);
        // Presence decides here, not content: an empty entry in the file overrides the default,
        // unless the setting is https only, where an empty text is refused.
        if (file.contains(s.key)) {
            QString set = file.value(s.key).toString();
            if (acceptable(s, set, "TirnVPN.ini")) return set;
        }
        // The default is returned without the https check, so a row marked httpsOnly must itself
        // carry an https default.
        return QString::fromUtf8(s.fallback);
    }
    // The key must be in the table: reaching this point is undefined behaviour, not an error
    // return. A new getter needs its row first.
    Q_UNREACHABLE();
}

QString AppSettings::apiBase() const {
    QString base = value("api_base");
    return base.endsWith('/') ? base : base + '/';
}

QStringList AppSettings::publicIpServices() const {
    // Order is kept and empty pieces vanish, so "a,,b" gives a and b. Spaces around a comma are
    // not trimmed.
    return value("public_ip_services").split(',', Qt::SkipEmptyParts);
}

QString AppSettings::website() const {
    return value("website");
}
QString AppSettings::dnsProbeHost() const {
    return value("dns_probe_host");
}
QString AppSettings::wireguardInstallerUrl() const {
    return value("wireguard_installer_url");
}
QString AppSettings::wireguardSignerSubject() const {
    return value("wireguard_signer_subject");
}
QString AppSettings::extraCaFile() const {
    return value("extra_ca_file");
}
QString AppSettings::ikev2CaSha256() const {
    return value("ikev2_ca_sha256");
}

QString AppSettings::accountDeletionPage() const {
    return value("account_deletion_page");
}

QString AppSettings::documentsFolder() const {
    QString folder = value("documents_folder");
    // The default is empty, which here means asking the system for the user's documents folder.
    return folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                            : folder;
}

const AppSettings& AppSettings::instance() {
    // Created on first use, once even if several threads ask together, as the language guarantees
    // for a local static.
    static AppSettings settings;
    return settings;
}

}  // namespace tirn
