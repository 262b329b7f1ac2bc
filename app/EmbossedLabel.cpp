#include "EmbossedLabel.h"

#include "WindowLook.h"

#include <QPainter>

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
    painter.setPen(dark ? readableOn(colours.color(QPalette::Active, QPalette::Window),
                                     colours.color(QPalette::Active, QPalette::WindowText),
                                     DarkPaletteContrast)
                        : colours.color(QPalette::Active, QPalette::Dark));
    painter.drawText(area, flags, text());
}
