// The server list, read once from a JSON file at start-up:
//   {"countries": [{"id", "name", "icon", "status"}...],
//    "servers":   [{"id", "country_id", "name", "vpn_credentials_username", ...}...]}
// Each server is served with its country nested under "country" and, unless
// the file sets it, the country's name as "vpn_country". Flag pictures are
// files in the "flags" folder beside the list, else in the vendored flag set
// (tools/devbackend/flags).
#pragma once

#include <QJsonArray>
#include <QString>

namespace tirn::devbackend {

class ServerCatalog {
  public:
    // False with `error` set when the file is unreadable or malformed.
    bool load(const QString& file, QString* error);

    // Complete server objects in file order.
    const QJsonArray& servers() const { return servers_; }
    bool hasServer(qint64 id) const;
    QString flagsFolder() const { return flagsFolder_; }
    // The file that holds the flag picture `name` ("de.svg"): the list's own
    // folder first, then the vendored set. Empty when neither has it.
    QString flagFile(const QString& name) const;

  private:
    QJsonArray servers_;
    QString flagsFolder_;
};

}  // namespace tirn::devbackend
