// The signed-in account.
#pragma once

#include <QJsonObject>

#include "model/json_fields.h"

namespace tirn {

// Holds the account fields, filled by fromJson and written by toJson, so that a text, number or
// flag the backend left out stays distinguishable from empty text, zero or false.
struct User {
    json::Int id;
    json::Text name;
    json::Text display_name;
    json::Text email;
    json::Text phone;
    json::Int is_verified;
    json::Text login_mode;
    json::Text device_id;
    QJsonValue profile_image;
    json::Int status;
    json::Time created_at;
    json::Time updated_at;
    // Testing a flag in a condition asks whether it was sent; its value needs a dereference or
    // value_or.
    json::Flag has_pin;
    json::Flag has_duress_pin;
    json::Flag is_pin_enabled;
    json::Flag is_duress_pin_enabled;
    json::Flag has_2fa;
    json::Flag is_2fa_enabled;

    static User fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const User&) const = default;
};

}  // namespace tirn
