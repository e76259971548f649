// Reply of "api/login" and "api/user_registration".
#pragma once

#include "model/user.h"

namespace tirn {

// Carries a sign-in reply between JSON text and typed records. Parsing runs from
// registerModelFromJson through RegisterModel down to RegisterData and its User, so one field of
// the wrong JSON type at any depth rejects the entire reply.
struct RegisterData {
    std::optional<User> user;
    json::Text access_token;
    json::Text token_type;
    json::Text recovery_phrase;

    static RegisterData fromJson(const QJsonObject& o) {
        // Filled by position: the order must follow the field declarations, because the three
        // texts share a type and swapping two would still compile.
        return {json::readRecord<User>(o, "user"), json::readText(o, "access_token"),
                json::readText(o, "token_type"), json::readText(o, "recovery_phrase")};
    }
    QJsonObject toJson() const {
        return {{"user", json::writeRecord(user)},
                {"access_token", json::write(access_token)},
                {"token_type", json::write(token_type)},
                {"recovery_phrase", json::write(recovery_phrase)}};
    }
};

struct RegisterModel {
    json::Text status;
    json::Text message;
    std::optional<RegisterData> data;

    static RegisterModel fromJson(const QJsonObject& o) {
        return {json::readText(o, "status"), json::readText(o, "message"),
                json::readRecord<RegisterData>(o, "data")};
    }
    QJsonObject toJson() const {
        return {{"status", json::write(status)},
                {"message", json::write(message)},
                {"data", json::writeRecord(data)}};
    }
};

inline RegisterModel registerModelFromJson(const QString& text) {
    return RegisterModel::fromJson(json::parseObject(text));
}

}  // namespace tirn
