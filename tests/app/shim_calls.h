// The calls the recording tool shims wrote to their log (WINSHIM_LOG), one
// "tool arg<sep>arg..." text per call, in the order made.
#pragma once

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace tirn::test {

inline QStringList shimCalls(const QString& logPath, QChar separator = u' ') {
    QFile file(logPath);
    QStringList calls;
    if (!file.open(QIODevice::ReadOnly)) return calls;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        QStringList argv;
        for (const auto& a : o["argv"].toArray())
            argv << a.toString();
        calls << o["tool"].toString() + ' ' + argv.join(separator);
    }
    return calls;
}

}  // namespace tirn::test
