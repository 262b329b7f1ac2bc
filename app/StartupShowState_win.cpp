#include "StartupShowState.h"

#include <windows.h>

Qt::WindowStates startupShowState()
{
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    GetStartupInfoW(&startup);
    if ((startup.dwFlags & STARTF_USESHOWWINDOW) == 0) {
        return Qt::WindowNoState;
    }
    // Qt shows its windows with its own show commands, so neither it nor the system applies
    // the state the process was started with; it is read here once, for the main window.
    switch (startup.wShowWindow) {
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        return Qt::WindowMinimized;
    case SW_SHOWMAXIMIZED:
        return Qt::WindowMaximized;
    default:
        return Qt::WindowNoState;
    }
}
