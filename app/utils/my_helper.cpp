/*
 * Joins strings into icon and notification addresses; the one-argument icon form takes its base
 * from AppSettings.
 */
#include "utils/my_helper.h"

#include "utils/app_settings.h"

namespace tirn::MyHelper {

std::optional<QString> buildIconUrl(const std::optional<QString>& path, const QString& base) {
    if (!path || path->isEmpty()) return std::nullopt;
    if (path->startsWith("http://") || path->startsWith("https://")) return *path;
    QString left = base;
    // Slashes on both sides of the joint go and one is put back: base "host//" with path "/a.png"
    // gives "host/a.png".
    while (left.endsWith('/'))
        left.chop(1);
    QString right = *path;
    while (right.startsWith('/'))
        right.remove(0, 1);
    return left + '/' + right;
}

std::optional<QString> buildIconUrl(const std::optional<QString>& path) {
    return buildIconUrl(path, AppSettings::instance().apiBase());
}

QString notificationReadUrl(const QString& id) {
    return "api/notifications/" + id + "/read";
}

}  // namespace tirn::MyHelper
