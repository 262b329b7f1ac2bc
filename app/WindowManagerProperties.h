#pragma once

// The window manager properties an X11 desktop needs on the main window beyond what Qt writes
// from the window flags. Wayland has no such properties, and on Windows the taskbar button does
// the job (TaskbarButton.h). The frame the window manager puts around the window is
// FrameExtents.h.
//
// The Motif hints (_MOTIF_WM_HINTS): those of a fixed-size window with only a close button, as
// separate fields. Qt derives both fields from the window flags, so without a minimise button
// the window could not be minimised at all under window managers that honour the function bits
// (Metacity, Xfwm4). Here the functions allow moving, minimising and closing, and the
// decorations ask for a border, a title and the window menu but no minimise or maximise
// button. How the title bar then looks is the window manager's choice: Metacity keeps its
// layout (close only by default), Xfwm4 draws a button for every allowed function and so adds
// a minimise button. Also the icon name WM_ICON_NAME, which some taskbars and icon boxes show
// instead of the caption; Qt writes its twin _NET_WM_ICON_NAME from setWindowIconText().

class QWidget;

#ifdef TIKLOR_X11
// Gives window the application title as its icon name and keeps the Motif hints above and
// WM_ICON_NAME on it for as long as it lives, whenever its native window is (re)made or shown.
// Call it once, before the window is first shown.
void keepMotifHintsAndIconName(QWidget *window);
#else
inline void keepMotifHintsAndIconName(QWidget *) {}
#endif
