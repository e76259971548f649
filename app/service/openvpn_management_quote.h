// Arguments of the commands sent to the OpenVPN management interface. The
// interface splits a command at blanks unless the argument is in double
// quotes, and a backslash makes the next character plain, so an argument is
// sent quoted with every backslash and double quote escaped. A line break
// cannot be sent at all: it would end the command and start another.
#pragma once

#include <QString>
#include <optional>

namespace tirn {

inline std::optional<QString> managementArgument(const QString& text) {
    QString quoted = QStringLiteral("\"");
    for (QChar c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\0') return std::nullopt;
        if (c == u'\\' || c == u'"') quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

}  // namespace tirn
