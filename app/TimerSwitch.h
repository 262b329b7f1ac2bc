#pragma once

// Enabling and disabling the one-second timers. Setting the state a timer already has does
// nothing; enabling a stopped timer starts a fresh full period. A timer the system does not
// start throws TimerRefused; it may still count as enabled, silently.

class QTimer;

void setTimerEnabled(QTimer &timer, bool enabled);
