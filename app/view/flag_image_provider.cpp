/*
 * Looks up a flag's cached bytes by its encoded name and decodes them at the requested size,
 * giving a null image when the name or the bytes can't be read.
 */
#include "view/flag_image_provider.h"

#include <QBuffer>
#include <QImageReader>

#include "utils/flag_cache.h"

namespace tirn {

FlagImageProvider::FlagImageProvider(const FlagCache& cache)
    : QQuickImageProvider(QQuickImageProvider::Image), cache_(cache) {}

QImage FlagImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const std::optional<QString> url = FlagCache::decodeName(id);
    QByteArray bytes = url ? cache_.bytes(*url) : QByteArray();
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    if (requestedSize.isValid()) {
        // Fill the asked box keeping the picture's proportions; the view
        // crops what spills over.
        QSize natural = reader.size();
        // A 60x40 picture asked for at 32x32 is decoded at 48x32: the height fits and the width
        // spills over.
        if (natural.isValid())
            reader.setScaledSize(natural.scaled(requestedSize, Qt::KeepAspectRatioByExpanding));
        else
            reader.setScaledSize(requestedSize);
    }
    QImage image = reader.read();
    if (size) *size = image.size();
    return image;
}

}  // namespace tirn
