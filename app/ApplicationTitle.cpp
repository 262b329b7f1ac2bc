/*
 * Derives a title from a path alone: "/opt/TIKtak.1.exe" gives "Tiktak".
 */
#include "ApplicationTitle.h"

#include <QFileInfo>

QString applicationTitle(const QString &executablePath)
{
    QString name = QFileInfo(executablePath).baseName();
    if (name.size() > 1) {
        name = name.left(1) + name.mid(1).toLower();
    }
    return name;
}
