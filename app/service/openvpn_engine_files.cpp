/*
 * Writes and deletes the two files that a connection needs. `write` asks buildOpenVpnConfig for
 * the text, stores the credentials first and the configuration second, and calls `remove` if
 * either step fails. Both paths derive from the cached `folder()`, so writing and deleting work on
 * the same files.
 */
#include "service/openvpn_engine_files.h"

#include <QDir>
#include <QFile>
#include <filesystem>

#include "platform/fixed_folders.h"
#include "platform/private_file.h"
#include "service/openvpn_config_writer.h"
#include "utils/app_log.h"

namespace tirn {

QString OpenVpnEngineFiles::folder() {
    if (folder_) return *folder_;
#ifdef Q_OS_WIN
    // The service's data folder is read-only for users: the engine's files
    // live in the user's own folder, and the service reads them with the
    // user's rights.
    QString folder = QDir(folders::appSupport()).filePath(QStringLiteral("vpn_configs"));
    QDir().mkpath(folder);
#else
    QString folder = folders::native(QStringLiteral("C:\\ProgramData\\TirnVPN"));
    // mkpath also succeeds when the folder already exists, so the per-user folder is used only
    // when this one cannot be made.
    if (!QDir().mkpath(folder)) {
        folder = QDir(folders::appSupport()).filePath(QStringLiteral("vpn_configs"));
        QDir().mkpath(folder);
    }
#endif
    folder_ = folder;
    return folder;
}

OpenVpnEngineFiles::Written OpenVpnEngineFiles::write(const VpnConfig& config, int managementPort) {
    const QString credentials = credentialsPath();
    const OpenVpnConfigFile file =
        buildOpenVpnConfig(config, QDir::toNativeSeparators(credentials), managementPort);
    if (file.hasCredentials) {
        // Private before the password goes in.
        QByteArray content = config.username.toUtf8() + '\n' + config.password.toUtf8() + '\n';
        const bool written = platform::write_private_file(
            std::filesystem::path(credentials.toStdU16String()),
            std::string_view(content.constData(), size_t(content.size())));
        // Overwrites this buffer's copy of the password before the result is looked at, so it
        // happens on failure too.
        content.fill('\0');
        if (!written) {
            remove();
            return {QString(), QStringLiteral("cannot write the credentials file")};
        }
    }
    const QString path = configPath();
    QFile out(path);
    const QByteArray text = file.text.toUtf8();
    // QFile buffers its writes, so a full disk may show only at the flush; without it a cut-off
    // configuration could be reported as written.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size() ||
        !out.flush()) {
        // The message is built before close(), which can clear the error text.
        const QString error =
            QStringLiteral("cannot write ") + path + QStringLiteral(": ") + out.errorString();
        // Closed before the removal because Windows does not normally delete a file that is still
        // open.
        out.close();
        remove();  // the credentials must not stay for a configuration that is not there
        return {QString(), error};
    }
    out.close();
    log::tirn(QStringLiteral("Config written: ") + QString::number(file.lineCount) +
              QStringLiteral(" lines, proto=") + file.protocol + QStringLiteral(", auth=") +
              (file.hasCredentials ? QStringLiteral("file") : QStringLiteral("none")) +
              QStringLiteral(", driver=") +
              (file.customDriver ? QStringLiteral("custom") : QStringLiteral("dco")));
    return {path, QString()};
}

void OpenVpnEngineFiles::remove() {
    QFile::remove(configPath());
    QFile::remove(credentialsPath());
}

}  // namespace tirn
