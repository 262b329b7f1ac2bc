#include "DensityScaling.h"

#include "ClassicFont.h"

#include <QFont>
#include <QFontMetrics>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr int DesignDpi = 96;

// a * b / c rounded half away from zero, as Windows' MulDiv does for font and layout sizes.
int mulDiv(int a, int b, int c)
{
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

// Font sizes are stored in points and drawn in whole pixels (8 pt is 11 px and 10 pt is 13 px at
// 96 DPI); Qt would keep the fraction and draw a different size. See docs/PLATFORM.md.
QFont pixelFont(QFont font, int dpi)
{
    font.setFamily(drawnFamily(font.family()));
    font.setPixelSize(std::max(1, mulDiv(font.pointSize(), dpi, 72)));
    return font;
}

void applyDesignFonts(QWidget &window, int dpi)
{
    window.setFont(pixelFont(window.font(), dpi));
    // Only the window font follows the screen's density. The controls' own fonts take their
    // design size here and grow with the window font's text height in scaleForTextHeight();
    // converting them at the screen's density as well would scale them twice.
    for (QWidget *child : window.findChildren<QWidget *>()) {
        if (child->testAttribute(Qt::WA_SetFont)) {
            child->setFont(pixelFont(child->font(), DesignDpi));
        }
    }
}

void scaleForTextHeight(QWidget &window, int designHeight)
{
    const int height = textHeight(window.font());
    if (height == designHeight) {
        return;
    }
    const auto scaled = [=](int value) { return mulDiv(value, height, designHeight); };
    window.setFixedSize(scaled(window.width()), scaled(window.height()));
    for (QWidget *child : window.findChildren<QWidget *>()) {
        const QRect r = child->geometry();
        child->setGeometry(scaled(r.x()), scaled(r.y()), scaled(r.width()), scaled(r.height()));
        if (child->testAttribute(Qt::WA_SetFont)) {
            QFont own = child->font();
            own.setPixelSize(std::max(1, scaled(own.pixelSize())));
            child->setFont(own);
        }
    }
}

} // namespace

int textHeight(const QFont &font)
{
    return QFontMetrics(font).size(Qt::TextSingleLine, QStringLiteral("0")).height();
}

void fitToDensity(QWidget &window, int dpi)
{
    const int designHeight = textHeight(pixelFont(window.font(), DesignDpi));
    applyDesignFonts(window, dpi);
    scaleForTextHeight(window, designHeight);
}
