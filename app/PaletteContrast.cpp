/*
 * Measures contrast from the luminance of sRGB colours; readableOn() steps from face towards ink
 * until that measure suffices.
 */
#include "PaletteContrast.h"

#include <QPalette>

#include <algorithm>
#include <cmath>

namespace {

// Undoes the sRGB transfer curve, because luminance is a weighted sum of linear light.
double linearChannel(double value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const QColor &colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * linearChannel(rgb.redF()) + 0.7152 * linearChannel(rgb.greenF()) +
           0.0722 * linearChannel(rgb.blueF());
}

} // namespace

double contrastRatio(const QColor &one, const QColor &other)
{
    const double first = relativeLuminance(one);
    const double second = relativeLuminance(other);
    // The 0.05 keeps the divisor above zero for black: white on black gives 1.05 / 0.05 = 21.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

bool isDarkPalette(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::Button).lightness() <
           palette.color(QPalette::Active, QPalette::ButtonText).lightness();
}

QColor readableOn(const QColor &face, const QColor &ink, double ratio)
{
    const QColor from = face.toRgb();
    const QColor to = ink.toRgb();
    constexpr int Steps = 255;
    for (int step = 0; step < Steps; ++step) {
        // Integer division truncates towards a: from 0 to 200, step 100 gives 78.
        const auto mix = [step](int a, int b) { return a + (b - a) * step / Steps; };
        const QColor colour(mix(from.red(), to.red()), mix(from.green(), to.green()),
                            mix(from.blue(), to.blue()));
        if (contrastRatio(colour, face) >= ratio) {
            return colour;
        }
    }
    // Step 255 would be ink itself, so the loop stops before it and ink is returned unmeasured.
    return to;
}
