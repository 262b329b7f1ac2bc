#include "ClassicFont.h"

#include <QFontDatabase>

QString drawnFamily(const QString &stored)
{
    const QLatin1String classic("MS Sans Serif");
    if (stored != classic) {
        return stored;
    }
    // Asked once: each hasFamily() runs fontconfig's whole substitution (about 1 M instructions,
    // once for every widget with a font of its own at start-up), and the fonts Qt knows do not
    // change while the program runs.
    static const QString drawn = [classic] {
        if (QFontDatabase::hasFamily(classic)) {
            return QString(classic);
        }
        for (const char *family : {"Liberation Sans", "Arimo", "Arial", "DejaVu Sans"}) {
            if (QFontDatabase::hasFamily(QLatin1String(family))) {
                return QString::fromLatin1(family);
            }
        }
        return QString(classic);
    }();
    return drawn;
}
