#pragma once

// The wake-up delay of the window's hints.

#include <QProxyStyle>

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
