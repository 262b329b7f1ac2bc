// The button pictures as the window cuts them from their strips: each image of its size, the
// strip's bottom-left colour transparent and every other pixel as drawn; and the icons the
// buttons get from them.

#include "ButtonPictures.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTest>

class TestButtonPictures : public QObject
{
    Q_OBJECT

private slots:
    void transparentPictureCutsAndMasks_data();
    void transparentPictureCutsAndMasks();
    void transparentPictureRejectsBadArguments_data();
    void transparentPictureRejectsBadArguments();
    void buttonPicture_data();
    void buttonPicture();
};

void TestButtonPictures::transparentPictureCutsAndMasks_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::addColumn<QSize>("size");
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

    const QImage strip = QImage(path).convertToFormat(QImage::Format_RGB32);
    const QRgb background = strip.pixel(0, strip.height() - 1);
    const QImage shown = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QRgb source = strip.pixel(index * size.width() + x, y);
            const QRgb pixel = shown.pixel(x, y);
            if (source == background) {
                QCOMPARE(qAlpha(pixel), 0);
            } else {
                QCOMPARE(qAlpha(pixel), 255);
                QCOMPARE(pixel, source);
                ++opaque;
            }
        }
    }
    QVERIFY(opaque > 0);
}

void TestButtonPictures::transparentPictureRejectsBadArguments_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("count");
    QTest::newRow("missing file") << ":/res/nothing.bmp" << 0 << 1;
    QTest::newRow("index past the strip") << ":/res/clock.bmp" << 2 << 2;
    QTest::newRow("negative index") << ":/res/clock.bmp" << -1 << 2;
    QTest::newRow("no images") << ":/res/clock.bmp" << 0 << 0;
    QTest::newRow("width not divisible") << ":/res/speaker.bmp" << 0 << 2;
}

void TestButtonPictures::transparentPictureRejectsBadArguments()
{
    QFETCH(QString, path);
    QFETCH(int, index);
    QFETCH(int, count);
    QVERIFY(transparentPicture(path, index, count).isNull());
}

void TestButtonPictures::buttonPicture_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("images");
    QTest::newRow("speaker, one image") << ":/res/speaker.bmp" << 1;
    QTest::newRow("clock, normal and disabled") << ":/res/clock.bmp" << 2;
    QTest::newRow("floppy, normal and disabled") << ":/res/floppy.bmp" << 2;
}

// The enabled button shows the first image; the disabled one the second, or without one the
// first as Qt greys it out.
void TestButtonPictures::buttonPicture()
{
    QFETCH(QString, path);
    QFETCH(int, images);
    const QIcon icon = ::buttonPicture(path, images);
    const QImage normal = transparentPicture(path, 0, images).toImage();
    const QSize size = normal.size();
    QCOMPARE(icon.pixmap(size, QIcon::Normal).toImage(), normal);
    const QImage disabled = icon.pixmap(size, QIcon::Disabled).toImage();
    if (images > 1) {
        QCOMPARE(disabled, transparentPicture(path, 1, images).toImage());
    } else {
        QVERIFY(disabled != normal);
    }
}

QTEST_MAIN(TestButtonPictures)
#include "tst_buttonpictures.moc"
