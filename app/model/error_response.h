// The backend's field-validation reply.
#pragma once

#include <QStringList>

#include "model/json_fields.h"

namespace tirn {

struct Errors {
    QStringList email;

    static Errors fromJson(const QJsonObject& o) {
        Errors e;
        // An absent or null "email" leaves the list empty; any other value that is not a list
        // throws.
        QJsonValue list = o.value("email");
        if (list.isArray())
            for (const QJsonValue& v : list.toArray()) {
                // One element that is not a string rejects the whole reply, not just that element.
                if (!v.isString()) throw json::FormatError("email error is not a text");
                e.email.append(v.toString());
            }
        else if (!list.isNull() && !list.isUndefined())
            throw json::FormatError("email errors are not a list");
        return e;
    }
    // Writes the list even when it is empty, so an absent "email" comes back as [].
    QJsonObject toJson() const { return {{"email", QJsonArray::fromStringList(email)}}; }
};

struct ErrorResponse {
    json::Text message;
    std::optional<Errors> errors;

    static ErrorResponse fromJson(const QJsonObject& o) {
        // The message may be absent or null, but a value of another type throws.
        return {json::readText(o, "message"), json::readRecord<Errors>(o, "errors")};
    }
    QJsonObject toJson() const {
        return {{"message", json::write(message)}, {"errors", json::writeRecord(errors)}};
    }
};

}  // namespace tirn
