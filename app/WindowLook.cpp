/*
 * Settles which font family is drawn, how tall its text is and how soon hints appear, each on its
 * own with no state shared between them.
 */
#include "WindowLook.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QStyleFactory>

QString drawnFamily(const QString &stored)
{
    if (QFontDatabase::hasFamily(stored) || stored != QLatin1String("MS Sans Serif")) {
        return stored;
    }
    // Searched once, on the first call that gets this far; even an empty result is kept.
    static const QString standIn = [] {
        for (const char *family : {"Liberation Sans", "Arimo", "Arial", "DejaVu Sans"}) {
            if (QFontDatabase::hasFamily(QLatin1String(family))) {
                return QString::fromLatin1(family);
            }
        }
        return QString();
    }();
    return standIn.isEmpty() ? stored : standIn;
}

int textHeight(const QFont &font)
{
    return QFontMetrics(font).size(Qt::TextSingleLine, QStringLiteral("0")).height();
}

// QProxyStyle owns the style it is given, so it gets a fresh one of the same name rather than the
// application's own.
HintStyle::HintStyle(QObject *owner)
    : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
{
    setParent(owner);
}

int HintStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                         QStyleHintReturn *returnData) const
{
    if (hint == SH_ToolTip_WakeUpDelay) {
        return WakeUpDelay;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
