// The window's stand-in for the classic font, the hint timing style, and the greyed credit and
// the button pictures as the real window draws them on light and dark palettes, measured on its
// own pixels.

#include "ClassicFont.h"
#include "HintStyle.h"
#include "PaletteContrast.h"

#include "ButtonPictures.h"
#include "Unit1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace {

using RoleColours = std::vector<std::pair<QPalette::ColorRole, const char *>>;

QPalette paletteOf(const RoleColours &colours)
{
    QPalette palette;
    for (const auto &[role, colour] : colours) {
        palette.setColor(role, QColor(QLatin1String(colour)));
    }
    return palette;
}

// The application palette Qt 6.4's gtk3 platform theme makes of GTK_THEME=Adwaita:dark.
QPalette adwaitaDark()
{
    return paletteOf({{QPalette::WindowText, "#f0f0f0"},
                      {QPalette::Button, "#323232"},
                      {QPalette::Light, "#4b4b4b"},
                      {QPalette::Midlight, "#2a2a2a"},
                      {QPalette::Dark, "#212121"},
                      {QPalette::Mid, "#262626"},
                      {QPalette::Text, "#f0f0f0"},
                      {QPalette::BrightText, "#4b4b4b"},
                      {QPalette::ButtonText, "#f0f0f0"},
                      {QPalette::Base, "#242424"},
                      {QPalette::Window, "#323232"},
                      {QPalette::Shadow, "#191919"},
                      {QPalette::Highlight, "#308cc6"},
                      {QPalette::HighlightedText, "#f0f0f0"},
                      {QPalette::AlternateBase, "#2b2b2b"}});
}

// qt6ct's colour scheme "darker".
QPalette qt6ctDarker()
{
    return paletteOf({{QPalette::WindowText, "#ffffff"},
                      {QPalette::Button, "#424245"},
                      {QPalette::Light, "#979797"},
                      {QPalette::Midlight, "#5e5c5b"},
                      {QPalette::Dark, "#302f2e"},
                      {QPalette::Mid, "#4a4947"},
                      {QPalette::Text, "#ffffff"},
                      {QPalette::BrightText, "#ffffff"},
                      {QPalette::ButtonText, "#ffffff"},
                      {QPalette::Base, "#3d3d3d"},
                      {QPalette::Window, "#222020"},
                      {QPalette::Shadow, "#e7e4e0"},
                      {QPalette::Highlight, "#12608a"},
                      {QPalette::HighlightedText, "#f9f9f9"},
                      {QPalette::AlternateBase, "#5c5b5a"}});
}

QImage grabbed(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// How far the credit's text stands out from the window colour behind it: the contrast of the
// text's own colour, read as the tenth-highest contrast among the label's pixels (the fully
// covered pixels of the strokes; antialiased edges lie between the text and the background).
double textContrast(const QImage &label, const QColor &background)
{
    std::vector<double> contrasts;
    for (int y = 0; y < label.height(); ++y) {
        for (int x = 0; x < label.width(); ++x) {
            contrasts.push_back(contrastRatio(QColor(label.pixel(x, y)), background));
        }
    }
    constexpr std::size_t Covered = 10;
    if (contrasts.size() < Covered) {
        return 1;
    }
    std::nth_element(contrasts.begin(), contrasts.begin() + (Covered - 1), contrasts.end(),
                     std::greater<>());
    return contrasts[Covered - 1];
}

bool isBlack(QRgb pixel)
{
    return qAlpha(pixel) == 255 && (pixel & 0xffffffu) == 0;
}

// Where picture (as cut from its strip, black outlines and all) sits in a button's grab: the
// offset at which every opaque pixel that is not black shows unchanged.
std::optional<QPoint> findPicture(const QImage &button, const QImage &picture)
{
    for (int top = 0; top + picture.height() <= button.height(); ++top) {
        for (int left = 0; left + picture.width() <= button.width(); ++left) {
            bool matches = true;
            for (int y = 0; y < picture.height() && matches; ++y) {
                for (int x = 0; x < picture.width() && matches; ++x) {
                    const QRgb pixel = picture.pixel(x, y);
                    matches = qAlpha(pixel) < 255 || isBlack(pixel) ||
                              button.pixel(left + x, top + y) == pixel;
                }
            }
            if (matches) {
                return QPoint(left, top);
            }
        }
    }
    return std::nullopt;
}

// How far the picture's outline stands out from the button face: the least contrast between a
// black pixel of the picture that borders its transparent colour (or its edge) and a face pixel
// beside it, both as shown on the button. 0 where the picture cannot be found.
double outlineContrast(const QImage &button, const QImage &picture)
{
    const std::optional<QPoint> at = findPicture(button, picture);
    if (!at) {
        return 0;
    }
    const QRect inside = picture.rect();
    double least = std::numeric_limits<double>::max();
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (!isBlack(picture.pixel(x, y))) {
                continue;
            }
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const QPoint beside(x + dx, y + dy);
                    if (inside.contains(beside) && qAlpha(picture.pixel(beside)) == 255) {
                        continue;
                    }
                    least = std::min(least, contrastRatio(QColor(button.pixel(*at + QPoint(x, y))),
                                                          QColor(button.pixel(*at + beside))));
                }
            }
        }
    }
    return least;
}

struct ButtonPicture
{
    const char *name;
    QString path;
    int images;
};

const ButtonPicture Pictures[] = {{"speaker", QStringLiteral(":/res/speaker.bmp"), 1},
                                  {"clock", QStringLiteral(":/res/clock.bmp"), 2},
                                  {"floppy", QStringLiteral(":/res/floppy.bmp"), 2}};

QWidget *pictureButton(const TFormMain &window, const ButtonPicture &picture)
{
    const QString name = QLatin1String(picture.name);
    if (name == QLatin1String("speaker")) {
        return window.SpeedButton2;
    }
    if (name == QLatin1String("clock")) {
        return window.BitBtn1;
    }
    return window.SpeedButton1;
}

// What the user sees of the credit and the pictures.
struct Look
{
    double credit = 0;
    std::vector<double> outlines;
    QImage label;
    std::vector<QImage> buttons;
};

Look lookOf(const TFormMain &window)
{
    Look look;
    look.label = grabbed(window.Label7);
    look.credit = textContrast(look.label, window.Label7->palette().color(QPalette::Window));
    for (const ButtonPicture &picture : Pictures) {
        look.buttons.push_back(grabbed(pictureButton(window, picture)));
        look.outlines.push_back(outlineContrast(
            look.buttons.back(), transparentPicture(picture.path, 0, picture.images).toImage()));
    }
    return look;
}

QString figures(const Look &look)
{
    return QStringLiteral("credit %1 : 1, outlines: speaker %2 : 1, clock %3 : 1, floppy %4 : 1")
        .arg(look.credit, 0, 'f', 2)
        .arg(look.outlines[0], 0, 'f', 2)
        .arg(look.outlines[1], 0, 'f', 2)
        .arg(look.outlines[2], 0, 'f', 2);
}

// The classic greyed text: once one pixel right and down in the highlight colour, then in
// place in the shadow colour, on the window colour.
QImage classicEmbossed(const QLabel &label)
{
    QPixmap pixmap(label.size());
    const QPalette &palette = label.palette();
    pixmap.fill(palette.color(QPalette::Window));
    QPainter painter(&pixmap);
    painter.setFont(label.font());
    const QRect area = label.contentsRect();
    const int flags = static_cast<int>(label.alignment()) | Qt::TextSingleLine;
    painter.setPen(palette.color(QPalette::Active, QPalette::Light));
    painter.drawText(area.translated(1, 1), flags, label.text());
    painter.setPen(palette.color(QPalette::Active, QPalette::Dark));
    painter.drawText(area, flags, label.text());
    painter.end();
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class TestWindowLook : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void drawnFamily();
    void hintStyle();
    void contrastRatio_data();
    void contrastRatio();
    void darkPalette_data();
    void darkPalette();
    void readableOn_data();
    void readableOn();
    void readableOnEveryPalette_data();
    void readableOnEveryPalette();
    void followsPaletteChange();

private:
    QPalette m_lightDefault;
};

void TestWindowLook::initTestCase()
{
    // The palettes below are drawn by Fusion, the style of Qt on the Linux desktops; Windows'
    // native style paints its buttons from the system's theme instead.
    QApplication::setStyle(QStringLiteral("Fusion"));
    m_lightDefault = QApplication::palette();
}

void TestWindowLook::cleanup()
{
    QApplication::setPalette(m_lightDefault);
}

void TestWindowLook::drawnFamily()
{
    // Other families are drawn as stored; the classic one by itself where installed, else by
    // the first installed stand-in.
    QCOMPARE(::drawnFamily(QStringLiteral("Courier New")), QStringLiteral("Courier New"));
    const QString drawn = ::drawnFamily(QStringLiteral("MS Sans Serif"));
    const QStringList choices{"MS Sans Serif", "Liberation Sans", "Arimo", "Arial", "DejaVu Sans"};
    QVERIFY2(choices.contains(drawn), qPrintable(drawn));
    QVERIFY2(QFontDatabase::hasFamily(drawn), qPrintable(drawn));
    for (const QString &earlier : choices.mid(0, choices.indexOf(drawn))) {
        QVERIFY2(!QFontDatabase::hasFamily(earlier), qPrintable(earlier));
    }
}

// What the user sees on the real window: the hinted controls wake their hints after 500 ms and
// keep them 2500 ms; the other controls keep the application style's delay, and every other
// hint is the application style's.
void TestWindowLook::hintStyle()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const TFormMain window(nullptr, dir.filePath("tiklor.ini"));
    const int appDelay = QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay);
    QVERIFY(appDelay != 500);
    for (const QWidget *hinted : {static_cast<const QWidget *>(window.SpeedButton1),
                                  static_cast<const QWidget *>(window.SpeedButton2),
                                  static_cast<const QWidget *>(window.Label7)}) {
        const QString name = hinted->objectName();
        QVERIFY2(!hinted->toolTip().isEmpty(), qPrintable(name));
        QCOMPARE(hinted->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, hinted), 500);
        QCOMPARE(hinted->toolTipDuration(), 2500);
        for (const auto hint :
             {QStyle::SH_ToolTip_FallAsleepDelay, QStyle::SH_ToolTipLabel_Opacity,
              QStyle::SH_LineEdit_PasswordCharacter}) {
            QCOMPARE(hinted->style()->styleHint(hint, nullptr, hinted),
                     QApplication::style()->styleHint(hint));
        }
    }
    for (const QWidget *plain : {static_cast<const QWidget *>(window.BitBtn1),
                                 static_cast<const QWidget *>(window.Edit1)}) {
        QCOMPARE(plain->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, plain),
                 appDelay);
    }
}

void TestWindowLook::contrastRatio_data()
{
    QTest::addColumn<QColor>("one");
    QTest::addColumn<QColor>("other");
    QTest::addColumn<double>("ratio");
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("either way round") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("same colour") << QColor(0x80, 0x40, 0x20) << QColor(0x80, 0x40, 0x20) << 1.0;
    QTest::newRow("#767676 on white, the least grey for 4.5")
        << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
    QTest::newRow("pure red on white") << QColor(Qt::red) << QColor(Qt::white) << 4.0;
    QTest::newRow("pure green on black") << QColor(Qt::green) << QColor(Qt::black) << 15.3;
    QTest::newRow("pure blue on black") << QColor(Qt::blue) << QColor(Qt::black) << 2.44;
    QTest::newRow("light greyed text")
        << QColor(0x9f, 0x9f, 0x9f) << QColor(0xef, 0xef, 0xef) << 2.30;
}

void TestWindowLook::contrastRatio()
{
    QFETCH(QColor, one);
    QFETCH(QColor, other);
    QFETCH(double, ratio);
    const double measured = ::contrastRatio(one, other);
    QVERIFY2(qAbs(measured - ratio) < 0.01, qPrintable(QString::number(measured)));
}

void TestWindowLook::darkPalette_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("dark");
    QTest::newRow("light default") << m_lightDefault << false;
    QTest::newRow("Adwaita dark") << adwaitaDark() << true;
    QTest::newRow("qt6ct darker") << qt6ctDarker() << true;
    // Told by the face and its text, not by a fixed threshold: a mid-grey face is dark under
    // white text and light under black text.
    QTest::newRow("grey face, white text")
        << paletteOf({{QPalette::Button, "#808080"}, {QPalette::ButtonText, "#ffffff"}}) << true;
    QTest::newRow("grey face, black text")
        << paletteOf({{QPalette::Button, "#808080"}, {QPalette::ButtonText, "#000000"}}) << false;
}

void TestWindowLook::darkPalette()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, dark);
    QCOMPARE(isDarkPalette(palette), dark);
}

void TestWindowLook::readableOn_data()
{
    QTest::addColumn<QColor>("face");
    QTest::addColumn<QColor>("ink");
    QTest::addColumn<double>("ratio");
    QTest::newRow("grey on Adwaita dark")
        << QColor(0x32, 0x32, 0x32) << QColor(0xf0, 0xf0, 0xf0) << 3.0;
    QTest::newRow("grey on qt6ct darker") << QColor(0x42, 0x42, 0x45) << QColor(Qt::white) << 3.0;
    QTest::newRow("dark ink on a light face")
        << QColor(0xef, 0xef, 0xef) << QColor(Qt::black) << 4.5;
    QTest::newRow("coloured ink") << QColor(0x20, 0x20, 0x40) << QColor(Qt::yellow) << 7.0;
}

// The colour reaches the ratio, lies between face and ink, and one step less ink would not
// reach it.
void TestWindowLook::readableOn()
{
    QFETCH(QColor, face);
    QFETCH(QColor, ink);
    QFETCH(double, ratio);
    const QColor colour = ::readableOn(face, ink, ratio);
    const double reached = ::contrastRatio(colour, face);
    QVERIFY2(reached >= ratio, qPrintable(QString::number(reached)));
    for (const auto channel : {&QColor::red, &QColor::green, &QColor::blue}) {
        const int value = (colour.*channel)();
        QVERIFY(value >= std::min((face.*channel)(), (ink.*channel)()));
        QVERIFY(value <= std::max((face.*channel)(), (ink.*channel)()));
    }
    const auto lessInk = [](int colourValue, int faceValue) {
        return colourValue + (colourValue < faceValue ? 2 : colourValue > faceValue ? -2 : 0);
    };
    const QColor weaker(lessInk(colour.red(), face.red()), lessInk(colour.green(), face.green()),
                        lessInk(colour.blue(), face.blue()));
    QVERIFY2(::contrastRatio(weaker, face) < ratio,
             qPrintable(QString::number(::contrastRatio(weaker, face))));
}

void TestWindowLook::readableOnEveryPalette_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("light default") << m_lightDefault;
    QTest::newRow("Adwaita dark") << adwaitaDark();
    QTest::newRow("qt6ct darker") << qt6ctDarker();
}

// The real window on each palette: on the light default the classic look, the credit embossed
// and the pictures as drawn; on a dark one the credit at least as readable as on the light
// default and the pictures' outlines at 3 : 1 or better against the button face.
void TestWindowLook::readableOnEveryPalette()
{
    QFETCH(QPalette, palette);
    QApplication::setPalette(palette);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TFormMain window(nullptr, dir.filePath("tiklor.ini"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(QColor(grabbed(&window).pixel(0, 0)), palette.color(QPalette::Button));
    const Look look = lookOf(window);
    qInfo("%s: %s", QTest::currentDataTag(), qPrintable(figures(look)));
    QCOMPARE(QColor(look.label.pixel(0, 0)), palette.color(QPalette::Button));
    for (std::size_t i = 0; i < std::size(Pictures); ++i) {
        QVERIFY2(look.outlines[i] > 0, Pictures[i].name);
    }

    if (!isDarkPalette(palette)) {
        QCOMPARE(look.label, classicEmbossed(*window.Label7));
        for (const ButtonPicture &picture : Pictures) {
            const QImage drawn = transparentPicture(picture.path, 0, picture.images).toImage();
            const auto *button = qobject_cast<QAbstractButton *>(pictureButton(window, picture));
            QVERIFY(button);
            QCOMPARE(button->icon().pixmap(drawn.size()).toImage(), drawn);
        }
        return;
    }

    window.close();
    QApplication::setPalette(m_lightDefault);
    TFormMain lightWindow(nullptr, dir.filePath("tiklor.ini"));
    lightWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&lightWindow));
    const Look light = lookOf(lightWindow);
    QVERIFY2(look.credit >= light.credit, qPrintable(figures(look) + " / " + figures(light)));
    for (std::size_t i = 0; i < std::size(Pictures); ++i) {
        QVERIFY2(look.outlines[i] >= 3.0,
                 qPrintable(QLatin1String(Pictures[i].name) + ": " + figures(look)));
    }
}

// The look follows a palette changed while the program runs, to dark and back.
void TestWindowLook::followsPaletteChange()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TFormMain window(nullptr, dir.filePath("tiklor.ini"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Look light = lookOf(window);
    const QImage lightWindow = grabbed(&window);

    QApplication::setPalette(adwaitaDark());
    const QColor darkFace = adwaitaDark().color(QPalette::Button);
    QTRY_COMPARE_WITH_TIMEOUT(QColor(grabbed(&window).pixel(0, 0)), darkFace, 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(lookOf(window).credit >= light.credit,
                              qPrintable(figures(lookOf(window))), 10000);
    const Look dark = lookOf(window);
    for (std::size_t i = 0; i < std::size(Pictures); ++i) {
        QVERIFY2(dark.outlines[i] >= 3.0, qPrintable(figures(dark)));
    }

    QApplication::setPalette(m_lightDefault);
    QTRY_COMPARE_WITH_TIMEOUT(grabbed(&window), lightWindow, 10000);
}

QTEST_MAIN(TestWindowLook)
#include "tst_windowlook.moc"
