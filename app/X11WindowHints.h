#pragma once

// The X11 window manager hints Qt cannot express through window flags.

#include <QString>

class QWindow;

// The Motif hints a fixed-size window with only a close button wants, as separate fields: the
// functions allow moving, minimising and closing, the decorations ask for a border, a title and
// the window menu but no minimise or maximise button. Qt derives both fields from the window
// flags, so without a minimise button the window could not be minimised at all under window
// managers that honour the function bits (Metacity, Xfwm4). How the title bar then looks is the
// window manager's choice: Metacity keeps its layout (close only by default), Xfwm4 draws a
// button for every allowed function and so adds a minimise button.
//
// Also the icon name (WM_ICON_NAME and _NET_WM_ICON_NAME), which some taskbars and icon boxes
// show instead of the caption.
//
// Does nothing and returns false unless the window is a native X11 window.
bool writeX11WindowHints(QWindow &window, const QString &iconName);
