// A reader of multipart/form-data request bodies (RFC 7578), enough for the
// profile-photo upload: text fields and file parts with their headers.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace tirn::devbackend {

struct FormPart {
    QString name;
    QString fileName;  // set for file parts (a "filename" parameter was present)
    bool isFile = false;
    QByteArray contentType;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

struct MultipartForm {
    QList<FormPart> parts;
    QString error;  // empty when the body was read completely
    bool ok() const { return error.isEmpty(); }
};

// `contentType` is the request's Content-Type header, which names the boundary.
MultipartForm parseMultipartForm(const QByteArray& contentType, const QByteArray& body);

// The value of one parameter (`name="..."`) of a header value such as
// Content-Type or Content-Disposition; quotes removed. Null when absent.
QByteArray headerParameter(const QByteArray& headerValue, const QByteArray& parameter);

}  // namespace tirn::devbackend
