#pragma once

// The button pictures are 16-colour bitmaps whose bottom-left pixel names the colour that is
// drawn transparent. Strips hold several same-sized images side by side (normal, disabled).
// Their outlines are black, which disappears on a dark button face; there the window asks for
// them in a light colour.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// Image `index` (0-based) of a horizontal strip of `count` equal images at `path`
// (e.g. ":/res/clock.bmp", 0, 2), with every pixel of the bottom-left pixel's colour
// made transparent. With a valid outline colour, the outline (every black pixel that touches
// the transparent colour or the image's edge, diagonally too) is drawn in that colour; black
// inside the picture stays. A null pixmap if the file cannot be read or the arguments do not fit.
QPixmap transparentPicture(const QString &path, int index = 0, int count = 1,
                           const QColor &outline = {});

// A button's icon from the strip at path holding images pictures: the first for the enabled
// button and, if there is one, the second for the disabled button; outline as above.
QIcon buttonPicture(const QString &path, int images, const QColor &outline = {});
