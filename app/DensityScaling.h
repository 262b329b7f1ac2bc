#pragma once

// The layout is drawn at 96 DPI. Away from it everything is scaled by how much taller the
// window font's text became: MS Sans Serif 8 pt is 13 px high at 96 DPI; a stand-in font is
// measured against its own height there, so that it never rescales a layout shown at the DPI it
// was drawn for.
//
// With Qt 6's own high-DPI scaling, which is on by default, this never acts: Qt scales the whole
// window by the screen's factor and the window sees 96 DPI (on X11 at Xft.dpi 120 or 144,
// QT_FONT_DPI=144 or QT_SCALE_FACTOR=1.5, and on Windows at 125 % and 150 %, the window simply
// grows by that factor: 214 x 211 and 257 x 254 instead of 171 x 169). It acts where the user
// has turned Qt's scaling off (QT_ENABLE_HIGHDPI_SCALING=0) and the fonts alone follow the
// density; then the layout grows with the text, as it was drawn to.

class QFont;
class QWidget;

// The font's height in pixels as the layout measures it: the height of a line holding "0".
int textHeight(const QFont &font);

// Gives window (its layout as drawn, fonts in points) the fonts of a screen of dpi, in whole
// pixels, and scales its size and every child's geometry and font by the text's growth.
void fitToDensity(QWidget &window, int dpi);
