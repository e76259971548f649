// Reply of "api/user".
#pragma once

#include "model/user.h"

namespace tirn {

// Carries the account reply between JSON text and records: userModelFromJson parses the text and
// UserModel hands the object under "data" to User.
struct UserModel {
    json::Text status;
    json::Text message;
    // Empty when "data" is missing or null, even if status and message are present.
    std::optional<User> data;

    static UserModel fromJson(const QJsonObject& o) {
        return {json::readText(o, "status"), json::readText(o, "message"),
                json::readRecord<User>(o, "data")};
    }
    QJsonObject toJson() const {
        return {{"status", json::write(status)},
                {"message", json::write(message)},
                {"data", json::writeRecord(data)}};
    }
};

inline UserModel userModelFromJson(const QString& text) {
    return UserModel::fromJson(json::parseObject(text));
}

}  // namespace tirn
