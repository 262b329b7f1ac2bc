#include "EmbossedLabel.h"

#include "PaletteContrast.h"

#include <QPainter>

namespace {

// On a dark palette the text in place is the highlight colour where that stands out enough from
// the window, else the grey that does.
QColor darkPaletteText(const QPalette &colours)
{
    const QColor window = colours.color(QPalette::Active, QPalette::Window);
    const QColor highlight = colours.color(QPalette::Active, QPalette::Light);
    if (contrastRatio(highlight, window) >= DarkPaletteContrast) {
        return highlight;
    }
    return readableOn(window, colours.color(QPalette::Active, QPalette::WindowText),
                      DarkPaletteContrast);
}

} // namespace

void EmbossedLabel::paintEvent(QPaintEvent *event)
{
    if (isEnabled()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect area = contentsRect();
    const int flags = static_cast<int>(alignment()) | Qt::TextSingleLine;
    const QPalette &colours = palette();
    const bool dark = isDarkPalette(colours);
    painter.setPen(colours.color(QPalette::Active, dark ? QPalette::Dark : QPalette::Light));
    painter.drawText(area.translated(1, 1), flags, text());
    painter.setPen(dark ? darkPaletteText(colours)
                        : colours.color(QPalette::Active, QPalette::Dark));
    painter.drawText(area, flags, text());
}
