/*
 * Walks JSON text by position, so that members come out in source order, repeated keys included.
 * orderedMembersOf() passes over the outer object and keeps the raw text of the wanted member;
 * members() then goes through that text. Scanner only finds where tokens end, and parseValue()
 * leaves their decoding to QJsonDocument.
 */
#include "data/api/json_member_order.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tirn {

namespace {

// Keeps a reference, so the text must outlive the scanner. The position only moves forward: after
// a failed step there is no way back, and the callers give up with nullopt.
class Scanner {
  public:
    explicit Scanner(const QByteArray& text) : s_(text) {}

    void skipBlanks() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }
    bool eat(char c) {
        skipBlanks();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        skipBlanks();
        return i_ < s_.size() && s_[i_] == c;
    }
    // A string token; returns its raw text including the quotes.
    std::optional<QByteArray> string() {
        skipBlanks();
        if (i_ >= s_.size() || s_[i_] != '"') return std::nullopt;
        qsizetype start = i_++;
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string. The step of 2 may pass the end, which the check below treats as an unclosed
        // string.
        while (i_ < s_.size() && s_[i_] != '"')
            i_ += s_[i_] == '\\' ? 2 : 1;
        if (i_ >= s_.size()) return std::nullopt;
        ++i_;
        return s_.mid(start, i_ - start);
    }
    // Skips one value of any kind; returns its raw text.
    std::optional<QByteArray> value() {
        skipBlanks();
        qsizetype start = i_;
        if (i_ >= s_.size()) return std::nullopt;
        if (s_[i_] == '"') return string();
        if (s_[i_] == '{' || s_[i_] == '[') {
            int depth = 0;
            while (i_ < s_.size()) {
                char c = s_[i_];
                // Strings are stepped over whole so that brackets inside them don't count:
                // {"a":"}"} ends at its last brace, not at the one in quotes.
                if (c == '"') {
                    if (!string()) return std::nullopt;
                    continue;
                }
                if (c == '{' || c == '[') ++depth;
                if (c == '}' || c == ']') --depth;
                ++i_;
                if (depth == 0) return s_.mid(start, i_ - start);
            }
            return std::nullopt;
        }
        // Numbers, true, false and null run up to a delimiter: 12} yields 12. With a delimiter
        // right at the start the result is empty, which parseValue() refuses.
        while (i_ < s_.size() && !QByteArray(",}] \t\r\n").contains(s_[i_]))
            ++i_;
        return s_.mid(start, i_ - start);
    }
    qsizetype pos() const { return i_; }

  private:
    const QByteArray& s_;
    qsizetype i_ = 0;
};

std::optional<QJsonValue> parseValue(const QByteArray& raw) {
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson("[" + raw + "]", &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1) return std::nullopt;
    return doc.array().at(0);
}

// Lists the members of the object that starts at the scanner's position.
std::optional<Members> members(Scanner& scan) {
    Members out;
    if (!scan.eat('{')) return std::nullopt;
    // An empty object is a valid, empty list, unlike the nullopt of malformed text.
    if (scan.eat('}')) return out;
    do {
        auto key = scan.string();
        if (!key || !scan.eat(':')) return std::nullopt;
        auto raw = scan.value();
        if (!raw) return std::nullopt;
        auto keyText = parseValue(*key);
        auto value = parseValue(*raw);
        if (!keyText || !value) return std::nullopt;
        out.append({keyText->toString(), *value});
    } while (scan.eat(','));
    if (!scan.eat('}')) return std::nullopt;
    return out;
}

}  // namespace

std::optional<Members> orderedMembersOf(const QByteArray& json, const QString& key) {
    // The raw text of the member (the last one wins, as it does for
    // QJsonDocument), then its own members.
    std::optional<QByteArray> nested;
    Scanner scan(json);
    if (!scan.eat('{')) return std::nullopt;
    if (!scan.peek('}')) {
        do {
            auto k = scan.string();
            if (!k || !scan.eat(':')) return std::nullopt;
            auto raw = scan.value();
            if (!raw) return std::nullopt;
            auto name = parseValue(*k);
            // Keys are compared decoded, so an escaped spelling matches too. The values of other
            // members are skipped without being parsed.
            if (name && name->toString() == key) nested = raw;
        } while (scan.eat(','));
        if (!scan.eat('}')) return std::nullopt;
    }
    if (!nested) return std::nullopt;
    // A member that is not an object fails at the first brace: {"data":[1]} gives nullopt for
    // "data".
    Scanner inner(*nested);
    return members(inner);
}

}  // namespace tirn
