// The pictures are compiled in from res/ and read back here the way the window reads them,
// plus a look at the bytes themselves: Qt happily loads many BMP variants, but the pictures
// are meant to be plain 16-colour, uncompressed bitmaps that any platform tool can open.

#include <QBitmap>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <QTest>
#include <QtEndian>

#include <algorithm>

namespace {

QByteArray readResource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

quint32 u32(const QByteArray &data, int offset)
{
    return qFromLittleEndian<quint32>(data.constData() + offset);
}

qint32 i32(const QByteArray &data, int offset)
{
    return qFromLittleEndian<qint32>(data.constData() + offset);
}

quint16 u16(const QByteArray &data, int offset)
{
    return qFromLittleEndian<quint16>(data.constData() + offset);
}

const QColor olive(0x80, 0x80, 0x00);
const QColor magenta(0xFF, 0x00, 0xFF);

} // namespace

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void resourcesAreLinkedIn_data();
    void resourcesAreLinkedIn();
    void bitmapBytes_data();
    void bitmapBytes();
    void bitmapAsLoaded_data();
    void bitmapAsLoaded();
    void disabledImagesAreEmbossed_data();
    void disabledImagesAreEmbossed();
    void iconHoldsBothSizes();
    void iconBytes();
};

void TestResources::resourcesAreLinkedIn_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("speaker") << ":/res/speaker.bmp";
    QTest::newRow("clock") << ":/res/clock.bmp";
    QTest::newRow("floppy") << ":/res/floppy.bmp";
    QTest::newRow("icon") << ":/res/tiklor.ico";
}

void TestResources::resourcesAreLinkedIn()
{
    QFETCH(QString, path);
    QVERIFY2(QFile::exists(path), qPrintable(path));
    QVERIFY(QFile(path).size() > 0);
}

// path, strip width, height, background
static void addBitmapRows()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QColor>("background");
    QTest::newRow("speaker, one 17 x 17") << ":/res/speaker.bmp" << 17 << 17 << magenta;
    QTest::newRow("clock, two 16 x 16") << ":/res/clock.bmp" << 32 << 16 << olive;
    QTest::newRow("floppy, two 20 x 20") << ":/res/floppy.bmp" << 40 << 20 << olive;
}

void TestResources::bitmapBytes_data()
{
    addBitmapRows();
}

void TestResources::bitmapBytes()
{
    QFETCH(QString, path);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QColor, background);

    const QByteArray data = readResource(path);
    QVERIFY(data.size() >= 14 + 40 + 64);
    QCOMPARE(data.left(2), QByteArray("BM"));
    QCOMPARE(u32(data, 2), quint32(data.size()));
    const quint32 pixelOffset = u32(data, 10);
    QCOMPARE(u32(data, 14), 40u); // BITMAPINFOHEADER
    QCOMPARE(i32(data, 18), width);
    QCOMPARE(i32(data, 22), height); // positive: rows run bottom-up
    QCOMPARE(u16(data, 26), quint16(1));
    QCOMPARE(u16(data, 28), quint16(4)); // bits per pixel
    QCOMPARE(u32(data, 30), 0u);         // BI_RGB, uncompressed
    const quint32 colours = u32(data, 46);
    QVERIFY(colours == 0 || colours == 16);
    QCOMPARE(pixelOffset, 14u + 40u + 16u * 4u);

    const int stride = ((width + 1) / 2 + 3) / 4 * 4;
    QCOMPARE(data.size(), int(pixelOffset) + stride * height);

    // The first stored row is the bottom one; its first pixel names the transparent colour.
    const int index = quint8(data.at(int(pixelOffset))) >> 4;
    const char *entry = data.constData() + 54 + 4 * index;
    QCOMPARE(QColor(quint8(entry[2]), quint8(entry[1]), quint8(entry[0])), background);
}

void TestResources::bitmapAsLoaded_data()
{
    addBitmapRows();
}

void TestResources::bitmapAsLoaded()
{
    QFETCH(QString, path);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QColor, background);

    const QImage image(path);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), QSize(width, height));
    QVERIFY2(image.colorCount() > 0 && image.colorCount() <= 16,
             qPrintable(QString::number(image.colorCount())));
    QCOMPARE(image.pixelColor(0, height - 1), background);

    QSet<QRgb> used;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            used.insert(image.pixel(x, y));
        }
    }
    // A picture, not a blank: the subject takes more colours than the background.
    QVERIFY2(used.size() >= 3, qPrintable(QString::number(used.size())));
}

void TestResources::disabledImagesAreEmbossed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");
    QTest::newRow("clock") << ":/res/clock.bmp" << 16;
    QTest::newRow("floppy") << ":/res/floppy.bmp" << 20;
}

void TestResources::disabledImagesAreEmbossed()
{
    QFETCH(QString, path);
    QFETCH(int, size);

    const QImage strip = QImage(path).convertToFormat(QImage::Format_RGB32);
    const QRgb background = strip.pixel(0, size - 1);
    const QRgb grey = qRgb(0x80, 0x80, 0x80);
    const QRgb white = qRgb(0xFF, 0xFF, 0xFF);
    int greys = 0;
    int whites = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const QRgb normal = strip.pixel(x, y);
            const QRgb disabled = strip.pixel(size + x, y);
            QVERIFY2(disabled == background || disabled == grey || disabled == white,
                     qPrintable(QStringLiteral("colour %1 at %2,%3")
                                    .arg(disabled, 0, 16).arg(x).arg(y)));
            // Grey only where the normal image has its lines, never on the background;
            // each grey pixel casts a white highlight one pixel right and down.
            if (disabled == grey) {
                ++greys;
                QVERIFY(normal != background);
                if (x + 1 < size && y + 1 < size) {
                    const QRgb below = strip.pixel(size + x + 1, y + 1);
                    QVERIFY(below == white || below == grey);
                }
            }
            whites += disabled == white ? 1 : 0;
        }
    }
    QVERIFY(greys > size);
    QVERIFY(whites > size / 2);
}

void TestResources::iconHoldsBothSizes()
{
    QImageReader reader(":/res/tiklor.ico");
    QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
    QCOMPARE(reader.imageCount(), 2);
    QList<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.width(), image.height());
        sizes.append(image.width());
        // The mask makes the corners see-through and keeps the dial's centre solid.
        QVERIFY(image.hasAlphaChannel());
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
        QCOMPARE(qAlpha(image.pixel(image.width() / 2, image.height() / 3)), 255);
    }
    std::sort(sizes.begin(), sizes.end());
    QCOMPARE(sizes, (QList<int>{16, 32}));
}

void TestResources::iconBytes()
{
    const QByteArray data = readResource(":/res/tiklor.ico");
    QVERIFY(data.size() > 6 + 2 * 16);
    QCOMPARE(u16(data, 0), quint16(0));
    QCOMPARE(u16(data, 2), quint16(1)); // an icon, not a cursor
    QCOMPARE(u16(data, 4), quint16(2));
    for (int i = 0; i < 2; ++i) {
        const int entry = 6 + 16 * i;
        const int size = quint8(data.at(entry));
        QVERIFY(size == 32 || size == 16);
        QCOMPARE(int(quint8(data.at(entry + 1))), size);
        QCOMPARE(int(quint8(data.at(entry + 2))), 16); // colours
        QCOMPARE(u16(data, entry + 6), quint16(4));    // bits per pixel
        const quint32 bytes = u32(data, entry + 8);
        const quint32 offset = u32(data, entry + 12);
        QVERIFY(offset + bytes <= quint32(data.size()));

        const int header = int(offset);
        QCOMPARE(u32(data, header), 40u);
        QCOMPARE(i32(data, header + 4), size);
        QCOMPARE(i32(data, header + 8), 2 * size); // colour image and mask
        QCOMPARE(u16(data, header + 14), quint16(4));
        QCOMPARE(u32(data, header + 16), 0u);
        const int colourBytes = size * size / 2;
        const int maskStride = (size / 8 + 3) / 4 * 4;
        QCOMPARE(int(bytes), 40 + 16 * 4 + colourBytes + maskStride * size);

        // The mask (bottom-up, a set bit hides the pixel) hides the top-left corner and
        // shows the dial's centre.
        const QByteArray mask = data.mid(header + 40 + 64 + colourBytes, maskStride * size);
        const auto hidden = [&](int x, int y) {
            return (quint8(mask.at((size - 1 - y) * maskStride + x / 8)) & (0x80 >> x % 8)) != 0;
        };
        QVERIFY(hidden(0, 0));
        QVERIFY(!hidden(size / 2, size / 3));
    }
}

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
