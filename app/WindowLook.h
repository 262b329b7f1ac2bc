#pragma once

// What the window's look needs beyond its stored layout: the fallback for its classic font and
// the timing of its hints.

#include <QProxyStyle>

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
