/*
 * Carries a text to Qt Quick as a QR picture. sourceFor packs the text into an image address,
 * requestImage unpacks it when the picture is wanted, and encode draws the modules, which
 * requestImage then enlarges. The Base64 options in sourceFor and requestImage must stay the same,
 * or the address no longer decodes to the text.
 */
#include "view/qr_image_provider.h"

#include <memory>

#include <qrencode.h>

namespace tirn {

namespace {
constexpr int kQuietZone = 4;
}

QrImageProvider::QrImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage QrImageProvider::encode(const QByteArray& text) {
    if (text.isEmpty()) return {};
    // Medium error correction: the address stays readable from a screen
    // photographed at an angle.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!code) return {};
    // The margin is added on both sides: a code 21 modules wide gives an image of 21 + 2 * 4 = 29
    // pixels.
    const int side = code->width + 2 * kQuietZone;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    // Bit 0 of a module's byte says black; the other bits are the library's own flags and must be
    // masked off.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                image.setPixel(x + kQuietZone, y + kQuietZone, qRgb(0, 0, 0));
    return image;
}

QString QrImageProvider::sourceFor(const QString& text) {
    if (text.isEmpty()) return {};
    return QStringLiteral("image://%1/").arg(QLatin1String(kId)) +
           QString::fromLatin1(text.toUtf8().toBase64(QByteArray::Base64UrlEncoding |
                                                      QByteArray::OmitTrailingEquals));
}

QImage QrImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const QImage modules = encode(QByteArray::fromBase64(
        id.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    if (modules.isNull()) {
        if (size) *size = QSize();
        return {};
    }
    // The larger side counts, so a request that sets just one dimension works. With 29 modules and
    // 200 wanted, the scale is 200 / 29 = 6 and the image 174 pixels wide. An unset or too small
    // size gives scale 1.
    const int wanted = std::max(requestedSize.width(), requestedSize.height());
    const int scale = std::max(1, wanted / modules.width());
    // Fast transformation repeats pixels without blending, which keeps module edges sharp.
    QImage image =
        modules.scaled(modules.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (size) *size = image.size();
    return image;
}

}  // namespace tirn
