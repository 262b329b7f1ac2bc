#pragma once

// The window's classic font as this system can draw it.

#include <QString>

// The family to draw a stored family with: itself where installed, else for "MS Sans Serif" the
// first installed of Liberation Sans, Arimo, Arial (one design, close to MS Sans Serif in width)
// and DejaVu Sans. Naming the stand-in directly also spares Qt a fontconfig fallback search at
// start-up for a family that is not there.
QString drawnFamily(const QString &stored);
