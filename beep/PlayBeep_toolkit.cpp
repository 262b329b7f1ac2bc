#include "PlayBeep.h"

#include <QApplication>

void PlayBeep()
{
    // QApplication::beep() reaches into the platform plugin and needs a running application.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        QApplication::beep();
    }
}

// The toolkit's beep goes wherever the platform sends it, out of reach.
void expectBeep(std::optional<std::chrono::milliseconds>) {}
