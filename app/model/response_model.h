// Simple replies, and the result the sign-in controller hands its screens.
#pragma once

#include "model/json_fields.h"

namespace tirn {

// Reply of "api/user/change-password".
struct Response1Model {
    json::Text status;
    json::Text message;

    static Response1Model fromJson(const QJsonObject& o) {
        return {json::readText(o, "status"), json::readText(o, "message")};
    }
    QJsonObject toJson() const {
        return {{"status", json::write(status)}, {"message", json::write(message)}};
    }
};

inline Response1Model response1ModelFromJson(const QString& text) {
    return Response1Model::fromJson(json::parseObject(text));
}

// Never read from JSON: built by the sign-in controller.
struct ResponseModel {
    bool isSuccess = false;
    std::optional<QString> message;
    std::optional<int> statusCode;  // only on failure
};

}  // namespace tirn
