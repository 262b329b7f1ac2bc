#include "Unit1.h"

#include "DesktopSound.h"
#include "PlatformChoice.h"
#include "QuitSignals.h"
#include "StartupShowState.h"
#include "TaskbarButton.h"
#include "WindowManagerProperties.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // The program reads no command line, and neither may the toolkit: Qt is handed only the
    // name the program was started by (it still finds its own executable through it), so
    // -qwindowtitle, -qwindowgeometry, -reverse, -style and the like change nothing.
    char fallbackName[] = "tiklor";
    char *toolkitArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    int toolkitArgc = 1;
    choosePlatform();
    QApplication application(toolkitArgc, toolkitArgv);
    quitOnTerminationSignals();
    // Early, so that the desktop's answer is in before the first beep.
    followDesktopAlertSound();

    TFormMain window;
    FormMain = &window;
    // The program's own icon is the window's: the one a taskbar shows for the application.
    QApplication::setWindowIcon(window.windowIcon());
    keepMotifHintsAndIconName(&window);
    window.setWindowState(startupShowState());
    showOnTaskbar(window);
    application.exec();
    // However the window was closed, the program ends the same way; nothing is saved.
    return 0;
}
