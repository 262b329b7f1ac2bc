#pragma once

// The two message boxes of the program. The error box carries the handlers' own fixed messages;
// the default error report takes anything a handler lets escape. Both are modal and run their
// own event loop, so the timers keep ticking behind them.

#include <QString>

#include <exception>
#include <utility>

class QWidget;

// The error box: title "Error", the error icon, the message and a single "OK" that Enter and
// Esc both press, centred on the screen. Returns once the user has closed it.
void showErrorBox(QWidget *parent, const QString &message);

// The text of the default error report: the message with a full stop appended, unless it is
// empty or already ends in a character whose code is at most that of ".".
QString reportText(const QString &message);

// The default error report, headed by the application title.
void reportUnhandled(const QString &message);

// Runs a handler so that nothing it throws reaches Qt's event loop: an escaped exception is
// reported and the loop goes on; the handler is not resumed.
template <typename Handler> void runReported(Handler &&handler)
{
    try {
        std::forward<Handler>(handler)();
    } catch (const std::exception &error) {
        reportUnhandled(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        reportUnhandled(QString());
    }
}
