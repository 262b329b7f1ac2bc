/*
 * Answers one style hint itself and leaves the others to a base style.
 */
#include "HintStyle.h"

#include <QApplication>
#include <QStyleFactory>

// The base is a fresh instance made by name, since QProxyStyle takes ownership of the style it
// gets.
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
