/*
 * Filters the server list by search text and gathers the matches into country groups. setServers
 * does the per-list work, filling entries_ and flagUrls_ in step with servers_, and group then
 * reads all three with one index on each query. A selectedKey has to be in the lower-cased form
 * keyOf gives, or no group is moved to the front.
 */
#include "model/server_groups.h"

#include <algorithm>

#include "utils/my_helper.h"

namespace tirn {

QString ServerGroups::keyOf(const Server& server) {
    return server.vpn_country ? server.vpn_country->toLower() : QStringLiteral("unknown");
}

QString ServerGroups::countryOf(const Server& server) {
    return server.vpn_country.value_or(QStringLiteral("Unknown"));
}

void ServerGroups::setServers(QList<Server> servers, const QString& iconBase) {
    servers_ = std::move(servers);
    entries_.clear();
    flagUrls_.clear();
    entries_.reserve(servers_.size());
    flagUrls_.reserve(servers_.size());
    QHash<QString, int> keyIds;
    for (const Server& s : servers_) {
        const QString key = keyOf(s);
        auto id = keyIds.constFind(key);
        // The size is read before the insertion, so ids count up from 0 by first appearance: "de",
        // "fr", "de" become 0, 1, 0.
        if (id == keyIds.constEnd()) id = keyIds.insert(key, int(keyIds.size()));
        entries_.append({key, s.name.value_or(QString()).toLower(), *id});
        const json::Text icon = s.country ? s.country->icon : json::Text();
        flagUrls_.append(MyHelper::buildIconUrl(icon, iconBase).value_or(QString()));
    }
    keyCount_ = int(keyIds.size());
}

QList<ServerGroup> ServerGroups::group(const QString& query, const QString& selectedKey,
                                       int* matched) const {
    const QString needle = query.toLower();
    QList<ServerGroup> groups;
    // Position in groups for each key id, -1 until a match opens that group; sorting must wait
    // until the loop ends, since it would make these positions wrong.
    QList<int> groupOfKey(keyCount_, -1);
    int count = 0;
    for (qsizetype i = 0; i < servers_.size(); ++i) {
        const Entry& e = entries_[i];
        // An absent country searches as the empty text, not as "unknown".
        const bool hasCountry = servers_[i].vpn_country.has_value();
        if (!needle.isEmpty() && !(hasCountry && e.key.contains(needle)) &&
            !e.nameLower.contains(needle))
            continue;
        ++count;
        int& group = groupOfKey[e.keyId];
        if (group < 0) {
            group = int(groups.size());
            groups.append({e.key, countryOf(servers_[i]), flagUrls_[i], {}});
        }
        groups[group].servers.append(int(i));
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [&selectedKey](const ServerGroup& a, const ServerGroup& b) {
                         // A server whose country is an empty text has an empty key; without this
                         // test, having no selection would pull its group to the front.
                         const bool aFirst = !selectedKey.isEmpty() && a.key == selectedKey;
                         const bool bFirst = !selectedKey.isEmpty() && b.key == selectedKey;
                         if (aFirst != bFirst) return aFirst;
                         return a.name < b.name;
                     });
    if (matched) *matched = count;
    return groups;
}

}  // namespace tirn
