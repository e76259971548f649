// The server list: servers, their countries, and the list reply.
#pragma once

#include <QJsonObject>
#include <QList>

#include "model/json_fields.h"

namespace tirn {

struct Country {
    json::Int id;
    json::Text name;
    json::Text icon;
    json::Int status;
    json::Time created_at;
    json::Time updated_at;

    static Country fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const Country&) const = default;
};

struct Server {
    QJsonValue id;
    QJsonValue country_id;
    json::Text vpn_country;
    json::Text name;
    json::Text vpn_credentials_username;
    json::Text vpn_credentials_password;
    json::Text udp_configuration;
    json::Text tcp_configuration;
    json::Text ikev2_server_address;
    json::Text wireguard_configuration;
    QJsonValue status;
    json::Time created_at;
    json::Time updated_at;
    std::optional<Country> country;

    // The IKEv2 gateway: the explicit address, else the host of the first
    // "remote host port" line of the UDP (or TCP) profile, else the name.
    QString ikev2Server() const;

    static Server fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const Server&) const = default;
};

struct Pagination {
    QJsonValue total_items;
    QJsonValue items_per_page;
    QJsonValue current_page;
    QJsonValue total_pages;

    static Pagination fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const Pagination&) const = default;
};

struct ServerModel {
    json::Text status;
    json::Text message;
    std::optional<Pagination> pagination;
    QList<Server> data;

    static ServerModel fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
};

// Throws json::FormatError when the text is not a readable reply.
ServerModel serverModelFromJson(const QString& text);

}  // namespace tirn
