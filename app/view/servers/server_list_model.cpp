/*
 * Turns a list of servers into the flat rows of a list view. New servers, a new selection, a
 * search text or a toggled group are stored first, and then rebuild groups the servers again and
 * resets the model; data just reads the result. Rows hold indexes into groups_ and into the source
 * list, so they hold good until either changes, and a change must be followed by rebuild. With a
 * controller set, its signals feed setServers and setSelected, while choose sends the user's pick
 * the other way.
 */
#include "view/servers/server_list_model.h"

#include <QJsonObject>

#include "controller/home_controller.h"
#include "utils/app_settings.h"

namespace tirn {

ServerListModel::ServerListModel(QObject* parent) : QAbstractListModel(parent) {}

// A flat list has no children, so a valid parent must report zero rows.
int ServerListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

// Servers are compared by id, so the selection survives a new list whose other fields changed. The
// -1 of a header row is ruled out before it can be used as an index.
bool ServerListModel::isSelected(int server) const {
    return selected_ && server >= 0 && groups_src_.servers()[server].id == selected_->id;
}

QVariant ServerListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const Row& row = rows_[index.row()];
    const ServerGroup& group = groups_[row.group];
    // Null for a header row. The title and subtitle cases dereference it for Nested and Single
    // rows alone, to which rebuild gives a real index.
    const Server* server = row.server >= 0 ? &groups_src_.servers()[row.server] : nullptr;
    switch (role) {
        case KindRole:
            return int(row.kind);
        case TitleRole:
            if (row.kind == RowKind::Nested) return server->name.value_or(QStringLiteral("Server"));
            return row.kind == RowKind::Single ? ServerGroups::countryOf(*server) : group.name;
        case SubtitleRole:
            if (row.kind == RowKind::Group)
                return QStringLiteral("%1 servers").arg(group.servers.size());
            return row.kind == RowKind::Single ? server->name.value_or(QString()) : QString();
        case FlagUrlRole:
            return group.flagUrl;
        case CountryRole:
            return group.name;
        case GroupKeyRole:
            return group.key;
        case ServerCountRole:
            return int(group.servers.size());
        case ExpandedRole:
            return expanded_.contains(group.key);
        case SelectedRole:
            return isSelected(row.server);
        case GroupSelectedRole:
            // Lets a closed group show that the selected server is inside it.
            return std::any_of(group.servers.begin(), group.servers.end(),
                               [this](int s) { return isSelected(s); });
        case LastInGroupRole:
            return row.last;
        case ServerIdRole:
            return server ? server->id.toVariant() : QVariant();
    }
    return {};
}

QHash<int, QByteArray> ServerListModel::roleNames() const {
    return {{KindRole, "kind"},
            {TitleRole, "title"},
            {SubtitleRole, "subtitle"},
            {FlagUrlRole, "flagUrl"},
            {CountryRole, "country"},
            {GroupKeyRole, "groupKey"},
            {ServerCountRole, "serverCount"},
            {ExpandedRole, "expanded"},
            {SelectedRole, "selected"},
            {GroupSelectedRole, "groupSelected"},
            {LastInGroupRole, "lastInGroup"},
            {ServerIdRole, "serverId"}};
}

void ServerListModel::setServers(QList<Server> servers) {
    groups_src_.setServers(std::move(servers), AppSettings::instance().apiBase());
    rebuild();
    emit serversChanged();
}

void ServerListModel::setSelected(const std::optional<Server>& server) {
    if (selected_ == server) return;
    selected_ = server;
    // The grouping takes the selected server's key as input, so the rows have to be built again
    // and not just repainted.
    rebuild();
    emit selectedServerChanged();
}

void ServerListModel::setController(HomeController* controller) {
    if (controller == controller_) return;
    // The old links go first, or the previous controller would keep overwriting the rows.
    // Disconnecting a link that was never made does nothing. Setting a null controller leaves the
    // present rows and selection in place.
    disconnect(serversLink_);
    disconnect(selectedLink_);
    controller_ = controller;
    if (controller_) {
        serversLink_ = connect(controller_, &HomeController::serversChanged, this,
                               [this] { setServers(controller_->servers()); });
        selectedLink_ = connect(controller_, &HomeController::selectedServerChanged, this,
                                [this] { setSelected(controller_->selected()); });
        // Assigned directly, not through setSelected, so that setServers rebuilds once with both
        // values and the first grouping already knows which group to open.
        selected_ = controller_->selected();
        setServers(controller_->servers());
        emit selectedServerChanged();
    }
    emit controllerChanged();
}

bool ServerListModel::choose(int row) {
    if (row < 0 || row >= rows_.size() || rows_[row].server < 0) return false;
    const Server& server = groups_src_.servers()[rows_[row].server];
    if (!controller_) return false;
    // Choosing the selected server again still reaches the controller while it is not connected,
    // so the tap can start a connection.
    if (isSelected(rows_[row].server) && controller_->stage() == VpnStage::connected) return false;
    controller_->saveSelectedServer(server.toJson().toVariantMap());
    return true;
}

QVariantList ServerListModel::serverList() const {
    QVariantList list;
    list.reserve(groups_src_.servers().size());
    for (const Server& s : groups_src_.servers())
        list.append(s.toJson().toVariantMap());
    return list;
}

void ServerListModel::setServerList(const QVariantList& list) {
    QList<Server> servers;
    servers.reserve(list.size());
    for (const QVariant& v : list) {
        // A malformed record is dropped and the others are kept, so the resulting list can be
        // shorter than the input.
        try {
            servers.append(Server::fromJson(QJsonObject::fromVariantMap(v.toMap())));
        } catch (const json::FormatError&) {
        }
    }
    setServers(std::move(servers));
}

QVariantMap ServerListModel::selectedServer() const {
    return selected_ ? selected_->toJson().toVariantMap() : QVariantMap();
}

void ServerListModel::setSelectedServer(const QVariantMap& server) {
    std::optional<Server> chosen;
    if (!server.isEmpty()) {
        // A record that cannot be read counts as no selection, just like an empty map, and clears
        // the previous one.
        try {
            chosen = Server::fromJson(QJsonObject::fromVariantMap(server));
        } catch (const json::FormatError&) {
        }
    }
    setSelected(chosen);
}

void ServerListModel::setSearchQuery(const QString& query) {
    if (query == query_) return;
    query_ = query;
    rebuild();
    emit searchQueryChanged();
}

void ServerListModel::toggleGroup(const QString& key) {
    // QSet::remove reports whether the key was there, so one call both closes an open group and
    // detects a closed one. Open groups are remembered by key and so survive rebuilds that move
    // their rows.
    if (!expanded_.remove(key)) expanded_.insert(key);
    rebuild();
}

QVariantMap ServerListModel::serverAt(int row) const {
    if (row < 0 || row >= rows_.size() || rows_[row].server < 0) return {};
    return groups_src_.servers()[rows_[row].server].toJson().toVariantMap();
}

QVariantMap ServerListModel::rowAt(int row) const {
    QVariantMap values;
    if (row < 0 || row >= rows_.size()) return values;
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.begin(); it != names.end(); ++it)
        values.insert(QString::fromLatin1(it.value()), data(index(row), it.key()));
    return values;
}

QStringList ServerListModel::flagUrls() const {
    QStringList urls;
    QSet<QString> seen;
    // Grouped afresh with an empty query, so the addresses do not depend on the current search.
    // The set finds duplicates while the list keeps the group order.
    for (const ServerGroup& g : groups_src_.group({}, {}))
        if (!g.flagUrl.isEmpty() && !seen.contains(g.flagUrl)) {
            seen.insert(g.flagUrl);
            urls << g.flagUrl;
        }
    return urls;
}

void ServerListModel::rebuild() {
    const QString selectedKey = selected_ ? ServerGroups::keyOf(*selected_) : QString();
    beginResetModel();
    groups_ = groups_src_.group(query_, selectedKey, &matched_);
    // An empty result does not use up the one-time opening, so a model built before its servers
    // arrive still opens the right groups later.
    if (!expansionInitialised_ && !groups_.isEmpty()) {
        // The first grouping of a list opens the one-server groups and the selected
        // server's group; after that only the user opens and closes them.
        expansionInitialised_ = true;
        for (const ServerGroup& g : groups_)
            if (g.servers.size() == 1 || g.key == selectedKey) expanded_.insert(g.key);
    }
    rows_.clear();
    for (int g = 0; g < groups_.size(); ++g) {
        const QList<int>& members = groups_[g].servers;
        // first() needs at least one member, so the grouping must not deliver an empty group.
        if (members.size() < 2) {
            rows_.append({RowKind::Single, g, members.first(), true});
            continue;
        }
        // A closed header is the last row of its group. For one group of one server and one of
        // three, the rows are Single and Group while the larger is closed, five rows once it is
        // open.
        rows_.append({RowKind::Group, g, -1, !expanded_.contains(groups_[g].key)});
        if (!expanded_.contains(groups_[g].key)) continue;
        for (int i = 0; i < members.size(); ++i)
            rows_.append({RowKind::Nested, g, members[i], i == members.size() - 1});
    }
    endResetModel();
    // Sent after the reset has ended, so whoever reads matchCount or groupCount on this signal
    // also finds the new rows.
    emit rowsRebuilt();
}

}  // namespace tirn
