// "image://qr/CODE": the text whose Base64url form is CODE as a QR code,
// black modules on white with the standard four-module quiet zone, scaled
// to whole pixels per module and as large as the requested size allows.
// For the two-factor set-up's otpauth:// address.
#pragma once

#include <QImage>
#include <QQuickImageProvider>

namespace tirn {

class QrImageProvider : public QQuickImageProvider {
  public:
    static constexpr const char* kId = "qr";

    QrImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The code of `text` with one pixel per module and the quiet zone; a
    // null image when the text cannot be encoded.
    static QImage encode(const QByteArray& text);
    // The image address that draws `text`.
    static QString sourceFor(const QString& text);
};

}  // namespace tirn
