/*
 * Reads typed values out of the JSON body and notes what is wrong with them. required builds on
 * optional, and digits and newPassword build on required, so a field passes from the loosest check
 * to the strictest. Before adding its own message, a stricter reader asks failed() whether the
 * field has one already.
 */
#include "field_check.h"

namespace tirn::devbackend {

QString FieldCheck::label(const QString& field) {
    QString text = field;
    return text.replace(u'_', u' ');
}

// Messages for one field are gathered in one entry, and the entries keep the order in which fields
// first failed.
void FieldCheck::fail(const QString& field, const QString& message) {
    for (auto& [name, texts] : errors_) {
        if (name == field) {
            texts << message;
            return;
        }
    }
    errors_.append({field, {message}});
}

bool FieldCheck::failed(const QString& field) const {
    for (const auto& entry : errors_)
        if (entry.first == field) return true;
    return false;
}

QString FieldCheck::optional(const QString& field) {
    const QJsonValue v = body_.value(field);
    if (v.isUndefined() || v.isNull()) return {};
    if (!v.isString()) {
        fail(field, QStringLiteral("The %1 must be a string.").arg(label(field)));
        return {};
    }
    return v.toString();
}

QString FieldCheck::required(const QString& field) {
    const QString text = optional(field);
    // A value of the wrong type has its message already. Trimming serves the blank test only: the
    // text is returned with its spaces, which matters for passwords.
    if (!failed(field) && text.trimmed().isEmpty())
        fail(field, QStringLiteral("The %1 field is required.").arg(label(field)));
    return text;
}

QString FieldCheck::digits(const QString& field, int count) {
    const QString text = required(field);
    if (failed(field)) return {};
    bool allDigits = text.size() == count;
    // Compares with '0' to '9' because QChar::isDigit would also accept the digits of other
    // scripts.
    for (const QChar c : text)
        allDigits = allDigits && c >= u'0' && c <= u'9';
    if (!allDigits) {
        fail(field, QStringLiteral("The %1 must be %2 digits.").arg(label(field)).arg(count));
        return {};
    }
    return text;
}

QString FieldCheck::newPassword(bool confirmed) {
    const QString field = QStringLiteral("password");
    const QString password = required(field);
    if (!failed(field) && password.size() < kMinPasswordLength)
        fail(
            field,
            QStringLiteral("The password must be at least %1 characters.").arg(kMinPasswordLength));
    // The mismatch is reported under "password", not under the confirmation field, and may join a
    // message about length.
    if (confirmed && optional(QStringLiteral("password_confirmation")) != password)
        fail(field, QStringLiteral("The password confirmation does not match."));
    return password;
}

bool FieldCheck::boolean(const QString& field) {
    const QJsonValue v = body_.value(field);
    if (v.isBool()) return v.toBool();
    // Nothing is converted: the text "true" and the number 1 both fail.
    fail(field, v.isUndefined() || v.isNull()
                    ? QStringLiteral("The %1 field is required.").arg(label(field))
                    : QStringLiteral("The %1 field must be true or false.").arg(label(field)));
    return false;
}

std::optional<qint64> FieldCheck::optionalInteger(const QString& field) {
    const QJsonValue v = body_.value(field);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    // toInteger gives 0 for a number with a fraction, so 3.5 is compared with 0 and fails, while
    // 3.0 passes as 3.
    if (v.isDouble() && v.toDouble() == static_cast<double>(v.toInteger())) return v.toInteger();
    if (v.isString()) {
        bool ok = false;
        // " 42 " reads as 42; "", "4.2" and values beyond 64 bits fall through to the error. Since
        // that also returns nullopt, callers need ok() to tell a bad value from an absent one.
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (ok) return n;
    }
    fail(field, QStringLiteral("The %1 must be an integer.").arg(label(field)));
    return std::nullopt;
}

}  // namespace tirn::devbackend
