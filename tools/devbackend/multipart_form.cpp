/*
 * Cuts a multipart body that is fully in memory into parts by searching for its boundary.
 * parseMultipartForm takes the boundary from the Content-Type header, walks from delimiter to
 * delimiter and hands each slice to readPart, which splits off the headers and reads the field
 * name and file name from them. The request header and the part headers go through the same
 * quoting rules, in splitParameters and unquote. Callers must test ok() before using the parts,
 * because a malformed part stops the walk with the earlier ones still in the list.
 */
#include "multipart_form.h"

namespace tirn::devbackend {

namespace {

// A body with 64 parts is still read, since the closing delimiter is tested first; a 65th part
// ends the loop and the form is rejected.
constexpr int kMaxParts = 64;
const QByteArray kCrlf("\r\n");

// Splits a header value at ";" outside quoted strings.
QList<QByteArray> splitParameters(const QByteArray& value) {
    QList<QByteArray> pieces;
    QByteArray current;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // An escaped character is copied together with its backslash, so \" does not end the
        // quoted text: name="a\";b" stays one piece. The backslash is removed later, by unquote.
        if (quoted && c == '\\' && i + 1 < value.size()) {
            current += c;
            current += value[++i];
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (c == ';' && !quoted) {
            pieces << current.trimmed();
            current.clear();
            continue;
        }
        current += c;
    }
    // The last piece has no ";" after it. Adding it here also means the result holds at least one
    // piece, even for an empty value.
    pieces << current.trimmed();
    return pieces;
}

// Text without a quote at both ends is returned unchanged. For "" nothing is ever appended, so the
// result is a null array, which headerParameter has to turn into an empty one.
QByteArray unquote(QByteArray v) {
    if (v.size() < 2 || !v.startsWith('"') || !v.endsWith('"')) return v;
    QByteArray out;
    for (qsizetype i = 1; i + 1 < v.size(); ++i) {
        // The bound keeps the escape from swallowing the closing quote: in "a\" the backslash is
        // the last inner character and is kept as it is.
        if (v[i] == '\\' && i + 2 < v.size()) ++i;
        out += v[i];
    }
    return out;
}

bool readPart(const QByteArray& raw, FormPart& part, QString& error) {
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        error = QStringLiteral("a part has no blank line after its headers");
        return false;
    }
    // Splitting at \n leaves a \r at the end of the lines, which trimmed() removes.
    for (const QByteArray& line : raw.left(headEnd).split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty()) continue;
        const qsizetype colon = trimmed.indexOf(':');
        if (colon <= 0) {
            error = QStringLiteral("a part has a malformed header line");
            return false;
        }
        part.headers.append({trimmed.left(colon).trimmed(), trimmed.mid(colon + 1).trimmed()});
    }
    // Skips the four bytes of the blank line. The rest is kept byte for byte, as it may be a
    // binary file.
    part.body = raw.mid(headEnd + 4);
    for (const auto& [key, value] : part.headers) {
        if (key.compare("Content-Type", Qt::CaseInsensitive) == 0) part.contentType = value;
        if (key.compare("Content-Disposition", Qt::CaseInsensitive) != 0) continue;
        part.name = QString::fromUtf8(headerParameter(value, "name"));
        const QByteArray fileName = headerParameter(value, "filename");
        // Null and empty differ here: filename="" still marks a file part, while a missing
        // parameter does not.
        part.isFile = !fileName.isNull();
        part.fileName = QString::fromUtf8(fileName);
    }
    if (part.name.isEmpty()) {
        error = QStringLiteral("a part has no form-data name");
        return false;
    }
    return true;
}

}  // namespace

// Starts at piece 1, because piece 0 is the media type or disposition itself. Pieces without a
// name before "=" are skipped, and the first match wins when a parameter is repeated.
QByteArray headerParameter(const QByteArray& headerValue, const QByteArray& parameter) {
    const QList<QByteArray> pieces = splitParameters(headerValue);
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const qsizetype eq = pieces[i].indexOf('=');
        if (eq <= 0) continue;
        if (pieces[i].left(eq).trimmed().compare(parameter, Qt::CaseInsensitive) != 0) continue;
        QByteArray value = unquote(pieces[i].mid(eq + 1).trimmed());
        if (value.isNull()) value = QByteArray("");  // present but empty
        return value;
    }
    return {};
}

MultipartForm parseMultipartForm(const QByteArray& contentType, const QByteArray& body) {
    MultipartForm form;
    const QByteArray mediaType = splitParameters(contentType).value(0).toLower();
    const QByteArray boundary = headerParameter(contentType, "boundary");
    if (mediaType != "multipart/form-data" || boundary.isEmpty()) {
        form.error = QStringLiteral("the body is not multipart/form-data with a boundary");
        return form;
    }
    const QByteArray delimiter = "--" + boundary;
    // Anything before the first delimiter is skipped as a preamble.
    qsizetype pos = body.indexOf(delimiter);
    if (pos < 0) {
        form.error = QStringLiteral("the boundary does not occur in the body");
        return form;
    }
    pos += delimiter.size();
    // At the top of the loop, pos is just past a delimiter. The next two bytes decide: "--" ends
    // the form, a line break starts another part, anything else is an error.
    while (true) {
        if (body.mid(pos, 2) == "--") return form;  // closing delimiter
        if (body.mid(pos, 2) != kCrlf || form.parts.size() >= kMaxParts) break;
        pos += 2;
        // The line break before a delimiter belongs to the delimiter, so "abc\r\n--B" gives the
        // body "abc". Leaving it out of the search would add two bytes to each uploaded file.
        const qsizetype next = body.indexOf(kCrlf + delimiter, pos);
        if (next < 0) break;
        FormPart part;
        if (!readPart(body.mid(pos, next - pos), part, form.error)) return form;
        form.parts << part;
        pos = next + kCrlf.size() + delimiter.size();
    }
    // Reached by the breaks above, so a truncated body yields no parts at all.
    form.parts.clear();
    form.error = QStringLiteral("the body ends without its closing boundary");
    return form;
}

}  // namespace tirn::devbackend
