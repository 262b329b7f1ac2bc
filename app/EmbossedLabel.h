#pragma once

// A label that, when disabled, draws its text embossed as Windows draws disabled text: once one
// pixel right and down in the highlight colour, then in place in the shadow colour.

#include <QLabel>

class EmbossedLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override;
};
