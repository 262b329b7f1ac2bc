#include "ButtonPictures.h"

#include <QBitmap>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

namespace {

// Every black pixel with the transparent colour, or the edge of the image, among its eight
// neighbours becomes outline; black inside the picture stays black.
void recolourOutline(QImage &image, QRgb transparent, QRgb outline)
{
    const QImage source = image.copy();
    const QRect inside = source.rect();
    const QRgb black = qRgb(0, 0, 0);
    const auto bordersOutside = [&](int x, int y) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (!inside.contains(x + dx, y + dy) ||
                    source.pixel(x + dx, y + dy) == transparent) {
                    return true;
                }
            }
        }
        return false;
    };
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            if (source.pixel(x, y) == black && bordersOutside(x, y)) {
                image.setPixel(x, y, outline);
            }
        }
    }
}

} // namespace

QPixmap transparentPicture(const QString &path, int index, int count, const QColor &outline)
{
    // Read as the format its name says: left to guess, Qt loads every image plugin (and
    // libjpeg) at start-up just to rule them out.
    QImageReader reader(path, QFileInfo(path).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    const QImage strip = reader.read();
    if (strip.isNull() || count < 1 || index < 0 || index >= count || strip.width() % count != 0) {
        return {};
    }
    const int width = strip.width() / count;
    // The transparent colour is taken from the whole strip's bottom-left pixel, as the
    // strip was drawn as one bitmap; each image shares it.
    const QRgb transparent = strip.pixel(0, strip.height() - 1);
    QImage image =
        strip.copy(index * width, 0, width, strip.height()).convertToFormat(QImage::Format_RGB32);
    // Masked first, so that an outline colour equal to the transparent one still shows.
    const QBitmap mask =
        QBitmap::fromImage(image.createMaskFromColor(transparent, Qt::MaskInColor));
    if (outline.isValid()) {
        recolourOutline(image, transparent, outline.rgb());
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setMask(mask);
    return pixmap;
}

QIcon buttonPicture(const QString &path, int images, const QColor &outline)
{
    QIcon icon;
    const QPixmap normal = transparentPicture(path, 0, images, outline);
    if (!normal.isNull()) {
        icon.addPixmap(normal, QIcon::Normal);
    }
    if (images > 1) {
        const QPixmap disabled = transparentPicture(path, 1, images, outline);
        if (!disabled.isNull()) {
            icon.addPixmap(disabled, QIcon::Disabled);
        }
    }
    return icon;
}
