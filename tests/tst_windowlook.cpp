// The window's stand-in for the classic font, the hint timing style, and the greyed credit and
// the button pictures as the real window draws them on light and dark palettes, measured on its
// own pixels. What they are expected to be comes from the rules they follow (the emboss's
// colours and offset, the stand-ins the font may be) and from pictures committed beside the test
// (fixtures/pictures, the button pictures as a reviewed window showed them), never from the code
// that draws them.

#include "ClassicFont.h"
#include "HintStyle.h"
#include "PaletteContrast.h"

#include "Unit1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QPalette>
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
    // Whether the strip has a second image, for the disabled button.
    bool disabledImage;
};

const ButtonPicture Pictures[] = {{"speaker", false}, {"clock", true}, {"floppy", true}};

// The picture as the button shows it (fixtures/pictures, compiled in as resources): the strip's
// image with its transparent colour cut out, black outlines and all. Saved once from the buttons'
// icons, looked at, and checked pixel for pixel against the strips in res/.
QImage fixturePicture(const ButtonPicture &picture, QIcon::Mode mode = QIcon::Normal)
{
    const QString name =
        QLatin1String(picture.name) + QLatin1String(mode == QIcon::Disabled ? "-disabled" : "");
    return QImage(QStringLiteral(":/fixtures/pictures/%1.png").arg(name))
        .convertToFormat(QImage::Format_ARGB32);
}

// Where two pictures differ as shown: both transparent, or both opaque with the same colour,
// counts as the same. Empty where they are the same.
QString pictureDifference(const QImage &shown, const QImage &expected)
{
    if (expected.isNull() || shown.size() != expected.size()) {
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(shown.width())
            .arg(shown.height())
            .arg(expected.width())
            .arg(expected.height());
    }
    const QImage argb = shown.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            const QRgb wanted = expected.pixel(x, y);
            const bool same = (qAlpha(pixel) == 0 && qAlpha(wanted) == 0) || pixel == wanted;
            if (!same) {
                return QStringLiteral("pixel %1, %2 is #%3, expected #%4")
                    .arg(x)
                    .arg(y)
                    .arg(pixel, 8, 16, QLatin1Char('0'))
                    .arg(wanted, 8, 16, QLatin1Char('0'));
            }
        }
    }
    return {};
}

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
        look.outlines.push_back(outlineContrast(look.buttons.back(), fixturePicture(picture)));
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

// What is wrong with a greyed label drawn in the classic way on a light palette, empty if
// nothing: the text once one pixel right and down in the highlight colour (Light), then in place
// in the shadow colour (Dark), on the window colour. Smoothed text at this size has few pixels
// wholly in one colour, so the look is told by what holds whatever the font and its smoothing:
// every pixel lies between the three colours, channel by channel; the pixels lighter than the
// window (the highlight) and darker (the shadow) each make a line of text; the copy lies under
// the whole text, so nearly every shadow pixel has ink one right and down of it; and of all
// offsets within two pixels, one up and left of the highlight is where the shadow lies most.
QString embossFault(const QImage &label, const QPalette &palette)
{
    const QRgb window = palette.color(QPalette::Window).rgb();
    const QRgb light = palette.color(QPalette::Active, QPalette::Light).rgb();
    const QRgb dark = palette.color(QPalette::Active, QPalette::Dark).rgb();
    if (qGray(light) <= qGray(window) || qGray(dark) >= qGray(window)) {
        return QStringLiteral("the palette's highlight is not lighter, or its shadow not darker, "
                              "than its window colour");
    }
    const auto between = [&](QRgb pixel, int (*channel)(QRgb)) {
        const int value = channel(pixel);
        return value >= std::min({channel(window), channel(light), channel(dark)}) &&
               value <= std::max({channel(window), channel(light), channel(dark)});
    };
    const auto shade = [&](QPoint at) {
        return label.rect().contains(at) ? qGray(label.pixel(at)) - qGray(window) : 0;
    };
    const auto inked = [&](QPoint at) {
        return label.rect().contains(at) && (label.pixel(at) | 0xff000000u) != window;
    };
    std::vector<QPoint> shadows;
    std::vector<QPoint> highlights;
    for (int y = 0; y < label.height(); ++y) {
        for (int x = 0; x < label.width(); ++x) {
            const QRgb pixel = label.pixel(x, y);
            if (!between(pixel, qRed) || !between(pixel, qGreen) || !between(pixel, qBlue)) {
                return QStringLiteral("pixel %1, %2 is #%3, outside the window, highlight and "
                                      "shadow colours")
                    .arg(x)
                    .arg(y)
                    .arg(pixel & 0xffffffu, 6, 16, QLatin1Char('0'));
            }
            const int pixelShade = shade(QPoint(x, y));
            if (pixelShade < 0) {
                shadows.emplace_back(x, y);
            } else if (pixelShade > 0) {
                highlights.emplace_back(x, y);
            }
        }
    }
    // Enough to be a line of text, not a stray pixel.
    constexpr std::size_t Enough = 20;
    if (shadows.size() < Enough || highlights.size() < Enough) {
        return QStringLiteral("%1 pixels darker and %2 lighter than the window")
            .arg(shadows.size())
            .arg(highlights.size());
    }
    const QPoint copy(1, 1);
    const auto underlaid =
        std::count_if(shadows.begin(), shadows.end(), [&](QPoint at) { return inked(at + copy); });
    if (underlaid * 20 < std::ssize(shadows) * 19) {
        return QStringLiteral("%1 of %2 shadow pixels have ink one right and down of them")
            .arg(underlaid)
            .arg(shadows.size());
    }
    const auto shadowsBehind = [&](QPoint offset) {
        return std::count_if(highlights.begin(), highlights.end(),
                             [&](QPoint at) { return shade(at - offset) < 0; });
    };
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const QPoint offset(dx, dy);
            if (offset != copy && shadowsBehind(offset) >= shadowsBehind(copy)) {
                return QStringLiteral("the highlight matches the shadow %1, %2 away as well as "
                                      "or better than 1, 1 away (%3 against %4 of %5 pixels)")
                    .arg(dx)
                    .arg(dy)
                    .arg(shadowsBehind(offset))
                    .arg(shadowsBehind(copy))
                    .arg(highlights.size());
            }
        }
    }
    return {};
}

} // namespace

class TestWindowLook : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void drawnFamily_data();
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

void TestWindowLook::drawnFamily_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("installed");
    QTest::newRow("another family, drawn as stored")
        << "Courier New" << QStringList{"Courier New"} << false;
    // The classic family where the system has it, else a stand-in of its width; the test
    // systems (Debian with fonts-liberation, Wine) have one of them.
    QTest::newRow("the classic family, by itself or a stand-in")
        << "MS Sans Serif"
        << QStringList{"MS Sans Serif", "Liberation Sans", "Arimo", "Arial", "DejaVu Sans"}
        << true;
}

void TestWindowLook::drawnFamily()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, expected);
    QFETCH(bool, installed);
    const QString drawn = ::drawnFamily(stored);
    QVERIFY2(expected.contains(drawn), qPrintable(drawn));
    if (installed) {
        // Drawn as itself, not through a fallback for a family the system lacks.
        QCOMPARE(QFontInfo(QFont(drawn)).family(), drawn);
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
        QVERIFY(!window.Label7->isEnabled());
        const QString fault = embossFault(look.label, window.Label7->palette());
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        for (const ButtonPicture &picture : Pictures) {
            const auto *button = qobject_cast<QAbstractButton *>(pictureButton(window, picture));
            QVERIFY(button);
            QList<QIcon::Mode> modes{QIcon::Normal};
            if (picture.disabledImage) {
                modes.append(QIcon::Disabled);
            }
            for (const QIcon::Mode mode : modes) {
                const QImage expected = fixturePicture(picture, mode);
                const QString difference = pictureDifference(
                    button->icon().pixmap(expected.size(), mode).toImage(), expected);
                QVERIFY2(difference.isEmpty(),
                         qPrintable(QLatin1String(picture.name) + ": " + difference));
            }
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
