#pragma once

// A label that, when disabled, draws its text embossed as Windows draws disabled text: once one
// pixel right and down in the highlight colour, then in place in the shadow colour. On a dark
// palette the shadow colour hardly differs from the face, so there the copy one pixel right and
// down is the shadow and the text in place a grey between the face and the text colour, as
// readable as greyed text on a light palette (WindowLook.h).

#include <QLabel>

class EmbossedLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override;
};
