/*
 * Works out the application's folders from environment variables with fixed defaults, and moves
 * Windows paths onto them. Nothing is cached: each call reads the environment again, so a changed
 * variable shows in the next result. native builds on the other functions, so an override moves
 * the translated paths too.
 */
#include "platform/fixed_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace tirn::folders {

namespace {

QString env(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

#ifndef Q_OS_WIN
QString programFiles() {
    QString folder = env("TIRNVPN_PROGRAM_FILES_DIR");
    return folder.isEmpty() ? QStringLiteral("/opt") : folder;
}
#endif

}  // namespace

QString programData() {
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\ProgramData\\TirnVPN");
#else
    QString folder = env("TIRNVPN_DATA_DIR");
    return folder.isEmpty() ? QStringLiteral("/var/lib/tirnvpn") : folder;
#endif
}

QString programFolder() {
    QString folder = env("TIRNVPN_PROGRAM_DIR");
    if (!folder.isEmpty()) return folder;
    // applicationDirPath needs an application object, so a call made before one exists gets the
    // current folder instead.
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                        : QDir::currentPath();
}

QString localAppData() {
    QString folder = env("LOCALAPPDATA");
#ifndef Q_OS_WIN
    if (folder.isEmpty()) folder = env("XDG_DATA_HOME");
#endif
    return folder;
}

QString tempFolder() {
    return QDir::tempPath();
}

QString appSupport() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString native(const QString& windowsPath) {
#ifdef Q_OS_WIN
    return windowsPath;
#else
    struct Root {
        const char* windows;
        QString linux;
    };
    const Root roots[] = {
        {"C:\\ProgramData\\TirnVPN", programData()},
        {"C:\\Program Files (x86)", programFiles()},
        {"C:\\Program Files", programFiles()},
    };
    QString path = windowsPath;
    // The first match wins, so the longer "(x86)" root has to stand before the one that is its
    // prefix. "C:\Program Files (x86)\X\a.exe" becomes "/opt\X\a.exe" here and "/opt/X/a.exe"
    // below; in the other order it would become "/opt (x86)/X/a.exe".
    for (const Root& root : roots) {
        const QLatin1String prefix(root.windows);
        if (path.startsWith(prefix, Qt::CaseInsensitive)) {
            path = root.linux + path.mid(prefix.size());
            break;
        }
    }
    path.replace('\\', '/');
    return path;
#endif
}

}  // namespace tirn::folders
