#pragma once

// The recording CycleHost the cycle's tests and the long run drive it with. It keeps what the
// window would show and behaves as the window's timers do (app/TimerSwitch.cpp): setting the
// state a timer already has does nothing, and enabling may be refused. A refused timer still
// counts as enabled, as a QTimer that Qt could not register still reports itself active, but it
// never ticks; only disabling it clears it. Standard library only, like the cycle.

#include "Cycle.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class Phase { Idle, CountingDown, Clicking, Both };

class RecordingHost : public CycleHost
{
public:
    std::string field1 = "--";
    std::string field2 = "--";
    std::string label1 = "--";
    std::string label2 = "--";
    std::string label3 = "--";

    // Whether each timer counts as enabled, and whether it was refused and so stays silent.
    bool timer1 = false;
    bool timer2 = false;
    bool timer1Silent = false;
    bool timer2Silent = false;
    // Set to have the next enables of a disabled timer refused.
    bool refuseTimer1 = false;
    bool refuseTimer2 = false;

    std::int64_t beeps = 0;
    std::int64_t errors = 0;
    std::string lastError;
    // How often both timers counted as enabled at once after a switch.
    std::int64_t bothTimersOn = 0;

    // Every call in order ("read Edit1", "Label1=3", "Timer2 off", "beep", ...); off for runs
    // too long to keep them all.
    bool recordCalls = true;
    std::vector<std::string> calls;

    // Runs while the error box is "open", before it returns.
    std::function<void()> whileErrorShown;

    std::string countdownText() override;
    std::string clickEveryText() override;
    void showCountdownLeft(const std::string &text) override;
    void showClickIn(const std::string &text) override;
    void showPassedClicks(const std::string &text) override;
    void setCountdownTimerEnabled(bool enabled) override;
    void setClickTimerEnabled(bool enabled) override;
    void showError(const std::string &message) override;
    void playBeep() override;

    Phase phase() const;

private:
    void record(std::string_view what, std::string_view text = {});
    void setTimer(const char *name, bool &state, bool &silent, bool refuse, bool enabled);
};

// Which tick one second delivered.
enum class Delivered { Nothing, Countdown, Click };

// One second as the window's message loop delivers it: the tick of whichever timer is enabled
// and not silent. A refused timer, though enabled, delivers nothing. Exceptions from the tick
// (a refused timer at the end of the countdown) pass to the caller.
Delivered deliverSecond(CycleState &state, RecordingHost &host);
