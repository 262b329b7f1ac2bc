#pragma once

// The program's taskbar button. On Windows it belongs to the application, not to the main
// window: a zero-size application window titled with the application title ("tiklor") and
// carrying the program icon holds the button and owns the main window, which an owned window's
// missing button of its own then leaves alone. Minimising the application (a click on the
// button, its menu, Win+M) hides the main window, restoring it shows the window again; so the
// main window's title bar keeps only its close button and the program can still be put away.
// X11 and Wayland give the main window its own entry.

#include <QWidget>

#ifdef _WIN32
// Shows the main window in the state it was given; a minimised state minimises the
// application and leaves the window hidden until the user restores it. Call once, instead of
// show().
void showOnTaskbar(QWidget &mainWindow);
#else
inline void showOnTaskbar(QWidget &mainWindow)
{
    mainWindow.show();
}
#endif
