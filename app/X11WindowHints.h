#pragma once

// The X11 window manager hints Qt cannot express through window flags.

#include <QString>

class QWindow;

// The Motif hints a fixed-size window with only a close button wants, as separate fields: the
// functions allow moving, minimising and closing, the decorations ask for a border, a title and
// the window menu but no minimise or maximise button. Window managers that shape their title bar
// by the decoration bits (Openbox, for one) then show the close button alone and still minimise
// the window; those that draw buttons by the allowed functions (Metacity, Xfwm4, KWin) add a
// minimise button, since a window they may minimise gets one there. Qt derives both fields
// from the window flags, so a window without a minimise button could never be minimised.
//
// Also the icon name (WM_ICON_NAME and _NET_WM_ICON_NAME), which some taskbars and icon boxes
// show instead of the caption.
//
// Does nothing and returns false unless the window is a native X11 window.
bool writeX11WindowHints(QWindow &window, const QString &iconName);
