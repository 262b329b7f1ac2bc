#pragma once

// A label that, when disabled, draws its text embossed as Windows draws disabled text: once one
// pixel right and down in the highlight colour, then in place in the shadow colour. On a dark
// palette the shadow colour hardly differs from the face, so there the two swap: the copy one
// pixel right and down is the shadow and the text in place the highlight colour, or where that
// stands out less than 3 : 1 from the window, a grey between the window and the text colour that
// does (PaletteContrast.h): more readable than greyed text on a light palette.

#include <QLabel>

class EmbossedLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override;
};
