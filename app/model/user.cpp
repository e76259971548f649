/*
 * Maps the account record to and from JSON, key by key. The two methods have to name the same
 * keys: one renamed in toJson alone would come back as null when its output is read again.
 */
#include "model/user.h"

namespace tirn {

using namespace json;

User User::fromJson(const QJsonObject& o) {
    User u;
    u.id = readInt(o, "id");
    u.name = readText(o, "name");
    u.display_name = readText(o, "display_name");
    u.email = readText(o, "email");
    u.phone = readText(o, "phone");
    u.is_verified = readInt(o, "is_verified");
    u.login_mode = readText(o, "login_mode");
    u.device_id = readText(o, "device_id");
    // Taken in whatever type arrives, so an image value that is not text cannot make the account
    // unreadable.
    u.profile_image = readAny(o, "profile_image");
    u.status = readInt(o, "status");
    u.created_at = readTime(o, "created_at");
    u.updated_at = readTime(o, "updated_at");
    // These six go through the tolerant reader, so 1, "1" and "TRUE" all give true; a missing key
    // stays empty, which is different from false.
    u.has_pin = readFlag(o, "has_pin");
    u.has_duress_pin = readFlag(o, "has_duress_pin");
    u.is_pin_enabled = readFlag(o, "is_pin_enabled");
    u.is_duress_pin_enabled = readFlag(o, "is_duress_pin_enabled");
    u.has_2fa = readFlag(o, "has_2fa");
    u.is_2fa_enabled = readFlag(o, "is_2fa_enabled");
    return u;
}

QJsonObject User::toJson() const {
    return {{"id", write(id)},
            {"name", write(name)},
            {"display_name", write(display_name)},
            {"email", write(email)},
            {"phone", write(phone)},
            {"is_verified", write(is_verified)},
            {"login_mode", write(login_mode)},
            {"device_id", write(device_id)},
            {"profile_image", profile_image},
            {"status", write(status)},
            {"created_at", write(created_at)},
            {"updated_at", write(updated_at)},
            {"has_pin", write(has_pin)},
            {"has_duress_pin", write(has_duress_pin)},
            {"is_pin_enabled", write(is_pin_enabled)},
            {"is_duress_pin_enabled", write(is_duress_pin_enabled)},
            {"has_2fa", write(has_2fa)},
            {"is_2fa_enabled", write(is_2fa_enabled)}};
}

}  // namespace tirn
