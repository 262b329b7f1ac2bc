#include "Unit1.h"

#include "QuitSignals.h"
#include "StartupShowState.h"
#include "TaskbarButton.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    quitOnTerminationSignals();

    TFormMain window;
    FormMain = &window;
    // The program's own icon is the window's: the one a taskbar shows for the application.
    QApplication::setWindowIcon(window.windowIcon());
    window.setWindowState(startupShowState());
    showOnTaskbar(window);
    application.exec();
    // However the window was closed, the program ends the same way; nothing is saved.
    return 0;
}
