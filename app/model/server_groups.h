// The server list as the server views and the command line show it: filtered by the search text,
// grouped by country (letter case ignored), the selected server's country
// first and the rest in code-unit order of their names. The lower-cased
// texts are worked out once per list, so a keystroke only filters and groups.
#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "model/server_model.h"

namespace tirn {

struct ServerGroup {
    QString key;         // lower-cased country, "unknown" when absent
    QString name;        // the first server's country, "Unknown" when absent
    QString flagUrl;     // absolute flag address of the first server, or empty
    QList<int> servers;  // indexes into the list, in list order
};

class ServerGroups {
  public:
    // `iconBase` is where relative flag paths live (the backend's base).
    void setServers(QList<Server> servers, const QString& iconBase);
    const QList<Server>& servers() const { return servers_; }

    // The groups for `query` (empty: every server), the group whose key is
    // `selectedKey` first. `matched` receives how many servers passed.
    QList<ServerGroup> group(const QString& query, const QString& selectedKey,
                             int* matched = nullptr) const;

    // A server's group key and display country.
    static QString keyOf(const Server& server);
    static QString countryOf(const Server& server);

  private:
    struct Entry {
        QString key;
        QString nameLower;
        int keyId;  // the same for every server of one country
    };
    QList<Server> servers_;
    QList<Entry> entries_;
    QList<QString> flagUrls_;
    int keyCount_ = 0;
};

}  // namespace tirn
