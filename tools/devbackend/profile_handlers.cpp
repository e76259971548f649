// The profile update (a multipart form with the photo and text fields) and
// the photos it stores.
#include <QCryptographicHash>

#include "account_setup.h"
#include "field_check.h"
#include "handlers.h"
#include "multipart_form.h"

namespace tirn::devbackend {

namespace {

// 5,242,880 bytes; a photo of exactly this size is accepted.
constexpr qsizetype kMaxPhotoBytes = 5 * 1024 * 1024;
const QString kPhotoField = QStringLiteral("profile_image");

// The magic bytes are compared at offset, which is 0 except for WebP: its file starts with a RIFF
// tag and a four-byte length, so "WEBP" stands at byte 8.
struct ImageKind {
    QByteArray magic;
    int offset;
    const char* contentType;
};

// Photos are recognised by their first bytes, not by the declared type
// (the app sends every file as application/octet-stream).
const ImageKind kImageKinds[] = {
    {QByteArray("\x89PNG\r\n\x1a\n", 8), 0, "image/png"},
    {QByteArray("\xff\xd8\xff", 3), 0, "image/jpeg"},
    {QByteArray("GIF8"), 0, "image/gif"},
    {QByteArray("WEBP"), 8, "image/webp"},
};

// A file shorter than offset plus magic gives a shorter slice from mid(), which simply does not
// match. An empty result means that no known kind fits.
QByteArray imageType(const QByteArray& bytes) {
    for (const ImageKind& kind : kImageKinds)
        if (bytes.mid(kind.offset, kind.magic.size()) == kind.magic) return kind.contentType;
    return {};
}

// The first 12 hex digits (6 bytes) of the hash of the content. A different photo therefore gets a
// different address, and a cached copy of the old one is not shown in its place.
QString photoVersion(const QByteArray& bytes) {
    return QString::fromLatin1(
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(12));
}

}  // namespace

// Edits a copy of the account and holds the photo back until the whole form has been checked, so
// one rejected field leaves the stored profile as it was.
Reply updateProfile(BackendState& s, const Call& c) {
    Account account = *c.account;
    const MultipartForm form = parseMultipartForm(c.header("Content-Type"), c.body);
    if (!form.ok()) return error(400, QStringLiteral("Malformed upload: %1.").arg(form.error));

    FieldCheck f({});
    std::optional<Avatar> photo;
    bool changed = false;
    for (const FormPart& part : form.parts) {
        if (part.isFile && part.name == kPhotoField) {
            const QByteArray type = imageType(part.body);
            // The size is tested first, so a large file of an unknown kind is reported as too
            // large. If several valid photos are sent, the last one is used.
            if (part.body.size() > kMaxPhotoBytes)
                f.fail(kPhotoField,
                       QStringLiteral("The profile image may not be larger than 5 MB."));
            else if (type.isEmpty())
                f.fail(kPhotoField,
                       QStringLiteral("The profile image must be a PNG, JPEG, GIF or WebP image."));
            else
                photo = Avatar{type, part.body};
            continue;
        }
        // A field sent blank counts as a change and stores an empty string; a field left out keeps
        // its old value. Unknown names are ignored and do not count as a change.
        const QString value = QString::fromUtf8(part.body).trimmed();
        if (part.name == u"name")
            account.name = value;
        else if (part.name == u"display_name")
            account.displayName = value;
        else if (part.name == u"phone")
            account.phone = value;
        else
            continue;
        changed = true;
    }
    // A form with nothing usable in it is refused. The f.ok() test avoids a second, misleading
    // "required" message when a photo was sent but rejected.
    if (!photo && !changed && f.ok())
        f.fail(kPhotoField, QStringLiteral("The profile image field is required."));
    if (!f.ok()) return f.reply();

    // The path carries the version of the bytes just saved; profileImage computes the same value
    // from the stored photo and compares the two.
    if (photo) {
        s.storage.saveAvatar(account.id, *photo);
        account.profileImage =
            QStringLiteral("storage/avatars/%1-%2").arg(account.id).arg(photoVersion(photo->bytes));
    }
    if (!s.storage.saveAccount(account))
        return error(500, QStringLiteral("The profile could not be saved."));
    return success(QStringLiteral("Profile updated."), userJson(account));
}

// "storage/avatars/ID-VERSION": only the current photo's address answers.
Reply profileImage(BackendState& s, const Call& c) {
    // "7-0a1b2c3d4e5f" gives account 7 and that version. A first piece that is no number skips the
    // storage lookup.
    const QStringList parts = c.pathArg.split(u'-');
    bool ok = false;
    const qint64 accountId = parts.value(0).toLongLong(&ok);
    const std::optional<Avatar> photo = ok ? s.storage.avatar(accountId) : std::nullopt;
    // The count is tested first, which makes parts[1] valid when the last test reads it.
    if (parts.size() != 2 || !photo || photoVersion(photo->bytes) != parts[1])
        return error(404, QStringLiteral("Not found."));
    return plain(200, photo->bytes, photo->contentType);
}

}  // namespace tirn::devbackend
