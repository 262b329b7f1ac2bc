#pragma once

// Which of Qt's platform plugins the program runs on, decided before QApplication exists.
//
// Qt 6 runs as a native Wayland client wherever the session says it is a Wayland one. Under
// GNOME that costs the desktop's own title bar: mutter decorates no Wayland client, so Qt
// draws a bar of its own, with minimise and maximise buttons the window does not offer and
// the caption cut short. Through XWayland mutter frames the window itself, as on GNOME's X11
// session: the whole caption and the close button alone. Other compositors (KDE's KWin among
// them) decorate Wayland clients themselves, so there the native choice stays.

#include <QByteArray>

// The parts of the environment the choice reads.
struct PlatformEnvironment
{
    QByteArray qpaPlatform;    // QT_QPA_PLATFORM: the user's own choice
    QByteArray sessionType;    // XDG_SESSION_TYPE
    QByteArray currentDesktop; // XDG_CURRENT_DESKTOP: a colon-separated list of names
    QByteArray x11Display;     // DISPLAY: set when XWayland is there

    static PlatformEnvironment current();
};

// The QT_QPA_PLATFORM to run with, or empty to leave Qt's own choice alone. A GNOME Wayland
// session with an X display gets "xcb;wayland": XWayland first, the native plugin should the
// X display not answer. A QT_QPA_PLATFORM the user set always wins.
QByteArray chosenPlatform(const PlatformEnvironment &environment);

// Sets QT_QPA_PLATFORM to the choice for this process's environment, if there is one. Call it
// before the QApplication is made.
void choosePlatform();
