#pragma once

#include <QString>
#include <optional>

namespace tirn::MyHelper {

// A server or country icon as an absolute address: absolute addresses stay
// as they are, relative paths are joined to the backend base with one "/".
std::optional<QString> buildIconUrl(const std::optional<QString>& path, const QString& base);
std::optional<QString> buildIconUrl(const std::optional<QString>& path);

QString notificationReadUrl(const QString& id);

}  // namespace tirn::MyHelper
