// Reply of "api/app-settings".
#pragma once

#include "model/json_fields.h"

namespace tirn {

// Carries the app settings reply between JSON text and records. settingsModelFromJson parses the
// text, SettingsModel reads the envelope, and SettingsData reads the settings nested under "data".
// A reply without that object still parses, leaving data empty, so callers check it before use.
struct SettingsData {
    json::Int id;
    json::Text login_system_type;
    // The four addresses stay raw JSON values, so null or an unexpected type does not reject the
    // reply; whoever uses one has to check that it is a string.
    QJsonValue faq_url;
    QJsonValue contact_us_url;
    QJsonValue privacy_policy_url;
    QJsonValue terms_and_conditions_url;
    json::Time created_at;
    json::Time updated_at;

    static SettingsData fromJson(const QJsonObject& o) {
        // Values go in by position, so a new field needs the same place here as in the
        // declaration.
        return {json::readInt(o, "id"),
                json::readText(o, "login_system_type"),
                json::readAny(o, "faq_url"),
                json::readAny(o, "contact_us_url"),
                json::readAny(o, "privacy_policy_url"),
                json::readAny(o, "terms_and_conditions_url"),
                json::readTime(o, "created_at"),
                json::readTime(o, "updated_at")};
    }
    QJsonObject toJson() const {
        // The raw values go in unconverted; one that was missing when read is written as null.
        return {{"id", json::write(id)},
                {"login_system_type", json::write(login_system_type)},
                {"faq_url", faq_url},
                {"contact_us_url", contact_us_url},
                {"privacy_policy_url", privacy_policy_url},
                {"terms_and_conditions_url", terms_and_conditions_url},
                {"created_at", json::write(created_at)},
                {"updated_at", json::write(updated_at)}};
    }
};

struct SettingsModel {
    json::Text status;
    json::Text message;
    std::optional<SettingsData> data;

    static SettingsModel fromJson(const QJsonObject& o) {
        return {json::readText(o, "status"), json::readText(o, "message"),
                json::readRecord<SettingsData>(o, "data")};
    }
    QJsonObject toJson() const {
        return {{"status", json::write(status)},
                {"message", json::write(message)},
                {"data", json::writeRecord(data)}};
    }
};

inline SettingsModel settingsModelFromJson(const QString& text) {
    return SettingsModel::fromJson(json::parseObject(text));
}

}  // namespace tirn
