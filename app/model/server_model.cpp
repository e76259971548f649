/*
 * Converts the server list reply between JSON and records, and works out the gateway for IKEv2.
 * serverModelFromJson parses the text, ServerModel::fromJson walks the list, and each element
 * passes through Server::fromJson, which reads its nested Country. The first unreadable field
 * throws and no partial list is returned. Each toJson writes the same keys its fromJson reads, so
 * a name changed on one side must change on the other.
 */
#include "model/server_model.h"

#include <QRegularExpression>

namespace tirn {

using namespace json;

Country Country::fromJson(const QJsonObject& o) {
    return {readInt(o, "id"),     readText(o, "name"),       readText(o, "icon"),
            readInt(o, "status"), readTime(o, "created_at"), readTime(o, "updated_at")};
}

QJsonObject Country::toJson() const {
    return {{"id", write(id)},
            {"name", write(name)},
            {"icon", write(icon)},
            {"status", write(status)},
            {"created_at", write(created_at)},
            {"updated_at", write(updated_at)}};
}

Server Server::fromJson(const QJsonObject& o) {
    Server s;
    // Kept as raw JSON, so a number and a numeric text are both accepted and written back as they
    // came; equality then tells 1 from "1".
    s.id = readAny(o, "id");
    s.country_id = readAny(o, "country_id");
    s.vpn_country = readText(o, "vpn_country");
    s.name = readText(o, "name");
    s.vpn_credentials_username = readText(o, "vpn_credentials_username");
    s.vpn_credentials_password = readText(o, "vpn_credentials_password");
    s.udp_configuration = readText(o, "udp_configuration");
    s.tcp_configuration = readText(o, "tcp_configuration");
    s.ikev2_server_address = readText(o, "ikev2_server_address");
    s.wireguard_configuration = readText(o, "wireguard_configuration");
    s.status = readAny(o, "status");
    s.created_at = readTime(o, "created_at");
    s.updated_at = readTime(o, "updated_at");
    s.country = readRecord<Country>(o, "country");
    return s;
}

QJsonObject Server::toJson() const {
    return {{"id", id},
            {"country_id", country_id},
            {"vpn_country", write(vpn_country)},
            {"name", write(name)},
            {"vpn_credentials_username", write(vpn_credentials_username)},
            {"vpn_credentials_password", write(vpn_credentials_password)},
            {"udp_configuration", write(udp_configuration)},
            {"tcp_configuration", write(tcp_configuration)},
            {"ikev2_server_address", write(ikev2_server_address)},
            {"wireguard_configuration", write(wireguard_configuration)},
            {"status", status},
            {"created_at", write(created_at)},
            {"updated_at", write(updated_at)},
            {"country", writeRecord(country)}};
}

QString Server::ikev2Server() const {
    if (ikev2_server_address && !ikev2_server_address->isEmpty()) return *ikev2_server_address;
    // Presence decides, not content: the TCP profile is read only when the UDP one is absent.
    const Text& profile = udp_configuration ? udp_configuration : tcp_configuration;
    QString fallback = name.value_or(QString());
    if (!profile) return fallback;
    static const QRegularExpression blanks("\\s+");
    for (const QString& raw : profile->split('\n')) {
        // Trimming drops indentation and the CR that splitting CR LF text at LF leaves behind.
        QString line = raw.trimmed();
        // The trailing space keeps out options that merely begin alike, such as "remote-cert-tls
        // server".
        if (!line.startsWith("remote ")) continue;
        QStringList parts = line.split(blanks, Qt::SkipEmptyParts);
        // For "remote gw1 1194 udp" the parts are "remote", "gw1", "1194" and "udp", so the result
        // is "gw1"; later remote lines are ignored.
        if (parts.size() >= 2) return parts[1];
    }
    return fallback;
}

Pagination Pagination::fromJson(const QJsonObject& o) {
    return {readAny(o, "total_items"), readAny(o, "items_per_page"), readAny(o, "current_page"),
            readAny(o, "total_pages")};
}

QJsonObject Pagination::toJson() const {
    return {{"total_items", total_items},
            {"items_per_page", items_per_page},
            {"current_page", current_page},
            {"total_pages", total_pages}};
}

ServerModel ServerModel::fromJson(const QJsonObject& o) {
    ServerModel m;
    m.status = readText(o, "status");
    m.message = readText(o, "message");
    m.pagination = readRecord<Pagination>(o, "pagination");
    QJsonValue data = o.value("data");
    // A missing or null list leaves data empty, while another non-array type is an error.
    if (data.isArray()) {
        for (const QJsonValue& element : data.toArray()) {
            // toObject on a non-object gives an empty object, which would show up as a blank
            // server instead of an error.
            if (!element.isObject()) throw FormatError("server list element is not an object");
            m.data.append(Server::fromJson(element.toObject()));
        }
    } else if (!data.isNull() && !data.isUndefined()) {
        throw FormatError("server list is not a list");
    }
    return m;
}

QJsonObject ServerModel::toJson() const {
    QJsonArray list;
    for (const Server& s : data)
        list.append(s.toJson());
    return {{"status", write(status)},
            {"message", write(message)},
            {"pagination", writeRecord(pagination)},
            {"data", list}};
}

ServerModel serverModelFromJson(const QString& text) {
    return ServerModel::fromJson(parseObject(text));
}

}  // namespace tirn
