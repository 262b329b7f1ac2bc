#pragma once

// What the window's look needs beyond its stored layout: the fallback for its classic font, the
// timing of its hints, and what keeps its greyed text and pictures readable on dark palettes.

#include <QColor>
#include <QProxyStyle>

class QPalette;
class QWidget;

// The family to draw a stored family with: itself where installed, else for "MS Sans Serif" the
// first installed of Liberation Sans, Arimo, Arial (one design, close to MS Sans Serif in width)
// and DejaVu Sans. Naming the stand-in directly also spares Qt a fontconfig fallback search at
// start-up for a family that is not there.
QString drawnFamily(const QString &stored);

// The font's height in pixels as the layout measures it: the height of a line holding "0".
int textHeight(const QFont &font);

// Hints wake up after the pointer has rested 500 ms (Qt waits 700 ms); how long they stay is
// each control's toolTipDuration in Unit1.ui. Qt asks the hovered widget's own style for the
// wake-up delay, so the hinted controls get this style and nothing else changes.
class HintStyle : public QProxyStyle
{
public:
    static constexpr int WakeUpDelay = 500;

    // A proxy of the application's current style, owned by owner.
    explicit HintStyle(QObject *owner);

    int styleHint(StyleHint hint, const QStyleOption *option = nullptr,
                  const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
};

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
