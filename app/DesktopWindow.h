#pragma once

// What an X11 desktop needs to know about the main window beyond what Qt tells it from the
// window flags: that the program as a whole can be minimised though the title bar offers only
// the close button, and the application title as the window's icon name for taskbars that show
// it. Wayland has neither hint, and on Windows the taskbar button does both (TaskbarButton.h).

class QWidget;

#ifdef TIKLOR_X11
// Keeps these hints on window for as long as it lives, whenever its native window is (re)made or
// shown. Call it once, before the window is first shown.
void fitToDesktop(QWidget *window);
#else
inline void fitToDesktop(QWidget *) {}
#endif
