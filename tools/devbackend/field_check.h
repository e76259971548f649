// Reads the fields of a JSON request body and collects one list of messages
// per field, for the 422 reply. Readers give a neutral value after a failed
// check, so a handler reads all its fields first and then asks ok().
#pragma once

#include <QJsonObject>
#include <QString>

#include "reply.h"

namespace tirn::devbackend {

inline constexpr int kMinPasswordLength = 6;

class FieldCheck {
  public:
    explicit FieldCheck(const QJsonObject& body) : body_(body) {}

    // A text that must be present and not blank.
    QString required(const QString& field);
    // A text that may be missing or null (then "").
    QString optional(const QString& field);
    // Exactly `count` ASCII digits.
    QString digits(const QString& field, int count);
    // A JSON boolean; false after a failed check.
    bool boolean(const QString& field);
    // An integer (a JSON number without fraction, or a text holding one); nullopt when absent.
    std::optional<qint64> optionalInteger(const QString& field);

    // "password" of at least kMinPasswordLength characters; with `confirmed`,
    // "password_confirmation" must repeat it.
    QString newPassword(bool confirmed);

    void fail(const QString& field, const QString& message);
    bool ok() const { return errors_.isEmpty(); }
    bool failed(const QString& field) const;
    Reply reply() const { return invalid(errors_); }

    // "device_id" -> "device id", as messages name fields.
    static QString label(const QString& field);

  private:
    QJsonObject body_;
    FieldErrors errors_;
};

}  // namespace tirn::devbackend
