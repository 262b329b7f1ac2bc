#include "ButtonPictures.h"

#include <QBitmap>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

QPixmap transparentPicture(const QString &path, int index, int count)
{
    // Read as the format its name says: left to guess, Qt loads every image plugin (and
    // libjpeg) at start-up just to rule them out.
    QImageReader reader(path, QFileInfo(path).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    const QImage strip = reader.read();
    if (strip.isNull() || count < 1 || index < 0 || index >= count
        || strip.width() % count != 0) {
        return {};
    }
    const int width = strip.width() / count;
    // The transparent colour is taken from the whole strip's bottom-left pixel, as the
    // strip was drawn as one bitmap; each image shares it.
    const QRgb transparent = strip.pixel(0, strip.height() - 1);
    const QImage image = strip.copy(index * width, 0, width, strip.height())
                             .convertToFormat(QImage::Format_RGB32);
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setMask(QBitmap::fromImage(image.createMaskFromColor(transparent, Qt::MaskInColor)));
    return pixmap;
}

QIcon buttonPicture(const QString &path, int images)
{
    QIcon icon;
    const QPixmap normal = transparentPicture(path, 0, images);
    if (!normal.isNull()) {
        icon.addPixmap(normal, QIcon::Normal);
    }
    if (images > 1) {
        const QPixmap disabled = transparentPicture(path, 1, images);
        if (!disabled.isNull()) {
            icon.addPixmap(disabled, QIcon::Disabled);
        }
    }
    return icon;
}
