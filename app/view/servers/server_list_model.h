// The rows of one server view (the Servers tab or the selection panel):
// country groups from ServerGroups, flattened for a ListView. A group of one
// server is one row in country mode; a larger group is a header row followed,
// while it is open, by its servers. Each view has its own model, so the
// search text and the open groups are the view's own.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QSet>
#include <QVariant>

#include "controller/home_controller.h"
#include "model/server_groups.h"

namespace tirn {

class HomeController;

class ServerListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // The controller whose servers and selected server the rows follow.
    Q_PROPERTY(tirn::HomeController* controller READ controller WRITE setController NOTIFY
                   controllerChanged)
    // The servers, as the controller's records (JSON objects).
    Q_PROPERTY(QVariantList servers READ serverList WRITE setServerList NOTIFY serversChanged)
    // The selected server, as a JSON object (empty: none).
    Q_PROPERTY(QVariantMap selectedServer READ selectedServer WRITE setSelectedServer NOTIFY
                   selectedServerChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    // How many servers the search leaves (the count line).
    Q_PROPERTY(int matchCount READ matchCount NOTIFY rowsRebuilt)
    Q_PROPERTY(int groupCount READ groupCount NOTIFY rowsRebuilt)
  public:
    enum class RowKind { Group, Single, Nested };
    Q_ENUM(RowKind)
    enum Role {
        KindRole = Qt::UserRole + 1,
        TitleRole,     // group: country; single: country; nested: server name
        SubtitleRole,  // single: server name; group: "N servers"
        FlagUrlRole,
        CountryRole,  // for the emoji flag
        GroupKeyRole,
        ServerCountRole,
        ExpandedRole,
        SelectedRole,       // the row's server is the selected one
        GroupSelectedRole,  // the selected server is in this row's group
        LastInGroupRole,
        ServerIdRole,
    };

    explicit ServerListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The C++ way in: the records themselves.
    void setServers(QList<Server> servers);
    void setSelected(const std::optional<Server>& server);
    const QList<Server>& servers() const { return groups_src_.servers(); }

    QVariantList serverList() const;
    void setServerList(const QVariantList& list);
    QVariantMap selectedServer() const;
    void setSelectedServer(const QVariantMap& server);
    QString searchQuery() const { return query_; }
    void setSearchQuery(const QString& query);
    int matchCount() const { return matched_; }
    int groupCount() const { return int(groups_.size()); }

    HomeController* controller() const { return controller_; }
    void setController(HomeController* controller);

    // The user chose a row's server: the controller selects it and connects
    // or switches, unless it is the selected server while connected (a tap
    // on the active server leaves the connection alone). True when it went
    // to the controller.
    Q_INVOKABLE bool choose(int row);

    // Opens or closes a group by its key.
    Q_INVOKABLE void toggleGroup(const QString& key);
    Q_INVOKABLE bool isExpanded(const QString& key) const { return expanded_.contains(key); }
    // The server of a row as its JSON object (empty for a group header).
    Q_INVOKABLE QVariantMap serverAt(int row) const;
    // A row's values by role name (tests, and views outside a delegate).
    Q_INVOKABLE QVariantMap rowAt(int row) const;
    // Every distinct flag address of the list.
    Q_INVOKABLE QStringList flagUrls() const;

  signals:
    void controllerChanged();
    void serversChanged();
    void selectedServerChanged();
    void searchQueryChanged();
    void rowsRebuilt();

  private:
    struct Row {
        RowKind kind;
        int group;
        int server;  // -1 for a header
        bool last;
    };
    void rebuild();
    bool isSelected(int server) const;

    HomeController* controller_ = nullptr;
    QMetaObject::Connection serversLink_;
    QMetaObject::Connection selectedLink_;
    ServerGroups groups_src_;
    QList<ServerGroup> groups_;
    QList<Row> rows_;
    std::optional<Server> selected_;
    QString query_;
    QSet<QString> expanded_;
    bool expansionInitialised_ = false;
    int matched_ = 0;
};

}  // namespace tirn
