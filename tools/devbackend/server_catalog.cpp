/*
 * Reads the JSON server list and keeps it ready to serve. load indexes the countries by id, then
 * copies the matching country into each server, so readers of the list need no second lookup.
 * Results are collected in locals and assigned at the very end, so a failed load leaves the
 * catalog as it was. flagFile and hasServer work from the two members that load fills.
 */
#include "server_catalog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace tirn::devbackend {

namespace {

// toInteger gives 0 for a number with a fraction, so 2.5 compares unequal to 0 and is refused,
// while 7 or 7.0 passes. Text such as "7" fails isDouble.
bool isIntegral(const QJsonValue& v) {
    return v.isDouble() && v.toDouble() == v.toInteger();
}

}  // namespace

bool ServerCatalog::load(const QString& file, QString* error) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(file, f.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parseError);
    // Broken JSON yields a null document, so this test covers syntax errors as well as a top-level
    // array.
    if (!doc.isObject()) {
        *error = QStringLiteral("%1 is not a JSON object: %2").arg(file, parseError.errorString());
        return false;
    }
    // Records without their own times carry the time the list was published.
    const QString published = QFileInfo(file).lastModified().toUTC().toString(Qt::ISODateWithMs);

    QHash<qint64, QJsonObject> countries;
    for (const QJsonValue& v : doc[QLatin1StringView("countries")].toArray()) {
        QJsonObject country = v.toObject();
        if (!isIntegral(country[QLatin1StringView("id")])) {
            *error = QStringLiteral("%1: every country needs an integer \"id\"").arg(file);
            return false;
        }
        for (const char* key : {"created_at", "updated_at"})
            if (!country.contains(QLatin1StringView(key)))
                country[QLatin1StringView(key)] = published;
        // When an id occurs twice, the later country replaces the earlier one.
        countries.insert(country[QLatin1StringView("id")].toInteger(), country);
    }

    QJsonArray servers;
    for (const QJsonValue& v : doc[QLatin1StringView("servers")].toArray()) {
        QJsonObject server = v.toObject();
        if (!isIntegral(server[QLatin1StringView("id")]) ||
            !server[QLatin1StringView("name")].isString()) {
            *error =
                QStringLiteral("%1: every server needs an integer \"id\" and a \"name\"").arg(file);
            return false;
        }
        const QJsonValue countryId = server[QLatin1StringView("country_id")];
        // A server may leave out country_id or set it to null and then gets no nested country. A
        // value that is not a whole number reads as 0, so it is looked up as country 0.
        if (!countryId.isNull() && !countryId.isUndefined()) {
            const auto it = countries.constFind(countryId.toInteger());
            if (it == countries.constEnd()) {
                *error = QStringLiteral("%1: server %2 names an unknown country_id")
                             .arg(file)
                             .arg(server[QLatin1StringView("id")].toInteger());
                return false;
            }
            server[QLatin1StringView("country")] = *it;
            if (!server.contains(QLatin1StringView("vpn_country")))
                server[QLatin1StringView("vpn_country")] = (*it)[QLatin1StringView("name")];
        }
        for (const char* key : {"created_at", "updated_at"})
            if (!server.contains(QLatin1StringView(key)))
                server[QLatin1StringView(key)] = published;
        servers.append(server);
    }
    servers_ = servers;
    flagsFolder_ = QFileInfo(file).absoluteDir().filePath(QStringLiteral("flags"));
    return true;
}

QString ServerCatalog::flagFile(const QString& name) const {
    for (const QString& folder : {flagsFolder_, QStringLiteral(TIRN_DEVBACKEND_FLAG_SET)}) {
        const QString path = folder + u'/' + name;
        // A folder that happens to have this name does not count as a flag.
        if (QFileInfo(path).isFile()) return path;
    }
    return {};
}

bool ServerCatalog::hasServer(qint64 id) const {
    // load has checked that each id is a whole number, so toInteger returns the real id here and
    // not its fallback of 0.
    for (const QJsonValue& v : servers_)
        if (v[QLatin1StringView("id")].toInteger() == id) return true;
    return false;
}

}  // namespace tirn::devbackend
