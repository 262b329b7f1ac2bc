#pragma once

// The program's title, as the default error report, the taskbar button and the X11 icon name
// show it.

#include <QString>

// The title made from the executable's file name: no directory, cut at the first ".", the first
// character kept and the rest lower-cased.
QString applicationTitle(const QString &executablePath);
