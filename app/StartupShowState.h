#pragma once

// How the system asked for the program to be shown. Windows hands every new process a show
// state (a shortcut set to "Minimized", start /min, start /max); X11 and Wayland hand none to
// an application, so there the window always comes up normally.

#include <QtCore/qnamespace.h>

#ifdef _WIN32
Qt::WindowStates startupShowState();
#else
inline Qt::WindowStates startupShowState()
{
    return Qt::WindowNoState;
}
#endif
