#pragma once

// What keeps greyed text and pictures readable on dark palettes.

#include <QColor>

class QPalette;

// WCAG's contrast ratio of two colours, from 1 (the same) to 21 (black on white): (L1 + 0.05) /
// (L2 + 0.05) of their relative luminances, the lighter one on top. Alpha is ignored.
double contrastRatio(const QColor &one, const QColor &other);

// A palette is dark when its active button face is darker than the text drawn on it, the test
// Qt applies to a window and its text to tell a dark colour scheme.
bool isDarkPalette(const QPalette &palette);

// The colour on the way from face to ink that stands out from face by at least ratio, with as
// little of ink in it as that needs: a subdued colour that is still readable. ink itself where
// even it does not reach ratio.
QColor readableOn(const QColor &face, const QColor &ink, double ratio);

// Greyed text and the pictures' outlines on a dark palette stand out from the face by at least
// this much (WCAG's least contrast for graphics; the classic greyed text on the light default
// reaches about 2.3 : 1).
inline constexpr double DarkPaletteContrast = 3.0;
