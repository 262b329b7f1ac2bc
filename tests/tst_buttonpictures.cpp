// The button pictures as the window cuts them from their strips: each image of its size, the
// strip's bottom-left colour transparent and every other pixel as drawn, the outline recoloured
// when asked; and the icons the buttons get from them.

#include "ButtonPictures.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

class TestButtonPictures : public QObject
{
    Q_OBJECT

private slots:
    void transparentPictureCutsAndMasks_data();
    void transparentPictureCutsAndMasks();
    void transparentPictureRejectsBadArguments_data();
    void transparentPictureRejectsBadArguments();
    void outlineRecoloured_data();
    void outlineRecoloured();
    void buttonPicture_data();
    void buttonPicture();
};

void TestButtonPictures::transparentPictureCutsAndMasks_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<QSize>("size");
    // The size is that of one image, not of the strip: two images of 16 pixels make a strip 32
    // wide.
    QTest::newRow("speaker") << ":/res/speaker.bmp" << 0 << 1 << QSize(17, 17);
    QTest::newRow("clock normal") << ":/res/clock.bmp" << 0 << 2 << QSize(16, 16);
    QTest::newRow("clock disabled") << ":/res/clock.bmp" << 1 << 2 << QSize(16, 16);
    QTest::newRow("floppy normal") << ":/res/floppy.bmp" << 0 << 2 << QSize(20, 20);
    QTest::newRow("floppy disabled") << ":/res/floppy.bmp" << 1 << 2 << QSize(20, 20);
}

void TestButtonPictures::transparentPictureCutsAndMasks()
{
    QFETCH(QString, path);
    QFETCH(int, index);
    QFETCH(int, count);
    QFETCH(QSize, size);

    const QPixmap pixmap = transparentPicture(path, index, count);
    QCOMPARE(pixmap.size(), size);
    QVERIFY(pixmap.hasAlpha());

    // The expected pixels come from the bitmap itself, so the test holds no copy of the artwork.
    // RGB32 pixels read back with alpha 255, which lets them be compared directly with opaque
    // pixels of the result.
    const QImage strip = QImage(path).convertToFormat(QImage::Format_RGB32);
    // One colour serves the whole strip: the second image is masked by the corner below the first,
    // not by a corner of its own.
    const QRgb background = strip.pixel(0, strip.height() - 1);
    // ARGB32 is not premultiplied, so the colours read back as plain values whatever format the
    // pixmap uses.
    const QImage shown = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            // Images lie side by side: with index 1 and a width of 16, column 3 of the result is
            // column 19 of the strip.
            const QRgb source = strip.pixel(index * size.width() + x, y);
            const QRgb pixel = shown.pixel(x, y);
            if (source == background) {
                // Only the alpha matters here, as the colour under a fully transparent pixel is
                // not seen.
                QCOMPARE(qAlpha(pixel), 0);
            } else {
                QCOMPARE(qAlpha(pixel), 255);
                QCOMPARE(pixel, source);
                ++opaque;
            }
        }
    }
    // Without this a strip of nothing but background colour would pass the loop above.
    QVERIFY(opaque > 0);
}

void TestButtonPictures::transparentPictureRejectsBadArguments_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::newRow("missing file") << ":/res/nothing.bmp" << 0 << 1;
    // Indices count from 0, so with two images 2 is the first one out of range.
    QTest::newRow("index past the strip") << ":/res/clock.bmp" << 2 << 2;
    QTest::newRow("negative index") << ":/res/clock.bmp" << -1 << 2;
    QTest::newRow("no images") << ":/res/clock.bmp" << 0 << 0;
    // The strip is 17 pixels wide, and two images would leave one column over.
    QTest::newRow("width not divisible") << ":/res/speaker.bmp" << 0 << 2;
}

void TestButtonPictures::transparentPictureRejectsBadArguments()
{
    QFETCH(QString, path);
    QFETCH(int, index);
    QFETCH(int, count);
    QVERIFY(transparentPicture(path, index, count).isNull());
}

void TestButtonPictures::outlineRecoloured_data()
{
    QTest::addColumn<QColor>("outline");
    QTest::newRow("white") << QColor(Qt::white);
    // Made transparent by colour before the outline is drawn, so it still shows.
    QTest::newRow("the transparent colour") << QColor(Qt::magenta);
}

// The black pixels beside the transparent colour, diagonally too, or at the image's edge (the
// left column below touches no transparent pixel) take the outline colour; black inside the
// picture, other colours and the transparent colour stay as they are.
void TestButtonPictures::outlineRecoloured()
{
    QFETCH(QColor, outline);
    // K is black, W white, G grey, and the dot the colour to be made transparent. The bottom-left
    // cell has to be a dot, because that corner picks the transparent colour.
    const char *const art[] = {".......", //
                               "KKKKKG.", //
                               "KKKKKK.", //
                               "KKKWKK.", //
                               "KKKKKK.", //
                               "......."};
    // O is the outline colour and the dash a transparent pixel; other letters keep their colour.
    // The grey pixel at 5,1 touches transparent ones and still stays grey, since only black is
    // recoloured.
    const char *const drawn[] = {"-------", //
                                 "OOOOOG-", //
                                 "OKKKKO-", //
                                 "OKKWKO-", //
                                 "OOOOOO-", //
                                 "-------"};
    const auto colour = [](char c) {
        switch (c) {
        case 'K':
            return qRgb(0, 0, 0);
        case 'W':
            return qRgb(255, 255, 255);
        case 'G':
            return qRgb(128, 128, 128);
        // Magenta, the same value as Qt::magenta in the second row, so there the outline has
        // exactly the colour that is masked out.
        default:
            return qRgb(255, 0, 255);
        }
    };
    const QSize size(7, 6);
    QImage fixture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            fixture.setPixel(x, y, colour(art[y][x]));
        }
    }
    // The directory and the bitmap in it are removed when this object goes, so it has to outlive
    // every call that reads the path.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("outline.bmp");
    // The .bmp suffix selects the format. It has to be a lossless one, because masking and
    // recolouring depend on exact colours.
    QVERIFY(fixture.save(path));

    const QImage shown =
        transparentPicture(path, 0, 1, outline).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shown.size(), size);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QRgb pixel = shown.pixel(x, y);
            const QString where = QStringLiteral("%1,%2").arg(x).arg(y);
            switch (drawn[y][x]) {
            case '-':
                QVERIFY2(qAlpha(pixel) == 0, qPrintable(where));
                break;
            case 'O':
                // The alpha is part of this comparison: in the magenta row it proves that outline
                // pixels stay opaque.
                QVERIFY2(pixel == outline.rgba(), qPrintable(where));
                break;
            default:
                QVERIFY2(pixel == colour(drawn[y][x]), qPrintable(where));
            }
        }
    }
    // Without an outline colour the black stays black.
    QCOMPARE(transparentPicture(path, 0, 1)
                 .toImage()
                 .convertToFormat(QImage::Format_ARGB32)
                 .pixel(0, 2),
             qRgb(0, 0, 0));
}

void TestButtonPictures::buttonPicture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("images");
    QTest::addColumn<QColor>("outline");
    // A default QColor is invalid, which stands for no recolouring.
    QTest::newRow("speaker, one image") << ":/res/speaker.bmp" << 1 << QColor();
    QTest::newRow("clock, normal and disabled") << ":/res/clock.bmp" << 2 << QColor();
    QTest::newRow("floppy, normal and disabled") << ":/res/floppy.bmp" << 2 << QColor();
    QTest::newRow("speaker, light outline") << ":/res/speaker.bmp" << 1 << QColor(Qt::white);
    QTest::newRow("floppy, light outline") << ":/res/floppy.bmp" << 2 << QColor(Qt::white);
}

// The enabled button shows the first image; the disabled one the second, or without one the
// first as Qt greys it out.
void TestButtonPictures::buttonPicture()
{
    QFETCH(QString, path);
    QFETCH(int, images);
    QFETCH(QColor, outline);
    const QIcon icon = ::buttonPicture(path, images, outline);
    // The expected pictures come from transparentPicture(), which the tests above check on its
    // own; this test covers only how the icon is put together.
    const QImage normal = transparentPicture(path, 0, images, outline).toImage();
    const QSize size = normal.size();
    // Asking for the picture's own size keeps scaling out of the comparison.
    QCOMPARE(icon.pixmap(size, QIcon::Normal).toImage(), normal);
    // The comparison above would also hold if the outline were ignored on both sides, so this
    // makes sure that it changes the picture.
    if (outline.isValid()) {
        QVERIFY(normal != transparentPicture(path, 0, images).toImage());
    }
    const QImage disabled = icon.pixmap(size, QIcon::Disabled).toImage();
    if (images > 1) {
        QCOMPARE(disabled, transparentPicture(path, 1, images, outline).toImage());
    } else {
        // How Qt greys a picture is its own affair, so the test asks only that it looks different.
        QVERIFY(disabled != normal);
    }
}

// QPixmap and QIcon need a GUI application object, which this macro creates.
QTEST_MAIN(TestButtonPictures)
#include "tst_buttonpictures.moc"
