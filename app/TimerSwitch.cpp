#include "TimerSwitch.h"

#include "Cycle.h"

#include <QTimer>

void setTimerEnabled(QTimer &timer, bool enabled)
{
    // QTimer::start() restarts a running timer; enabling an enabled timer must not.
    if (timer.isActive() == enabled) {
        return;
    }
    if (!enabled) {
        timer.stop();
        return;
    }
    timer.start();
    // Qt only warns when it cannot register a timer (no event dispatcher, or none left). The
    // timer then holds the invalid id 0 and, in Qt 6.4, still reports itself active: it counts
    // as enabled but never ticks, as a refused Windows timer component does.
    if (!timer.isActive() || timer.timerId() <= 0) {
        throw TimerRefused();
    }
}
