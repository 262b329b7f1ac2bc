/*
 * Plays the window's part in memory: calls are logged and their effects kept in fields that a test
 * can read or preset. The timers are mere flags, and time passes only when deliverSecond picks one
 * and runs its tick, handing over this host for the tick to work on.
 */
#include "RecordingHost.h"

std::string RecordingHost::countdownText()
{
    record("read Edit1");
    return field1;
}

std::string RecordingHost::clickEveryText()
{
    record("read Edit2");
    return field2;
}

void RecordingHost::showCountdownLeft(const std::string &text)
{
    record("Label1=", text);
    label1 = text;
}

void RecordingHost::showClickIn(const std::string &text)
{
    record("Label2=", text);
    label2 = text;
}

void RecordingHost::showPassedClicks(const std::string &text)
{
    record("Label3=", text);
    label3 = text;
}

void RecordingHost::setCountdownTimerEnabled(bool enabled)
{
    setTimer("Timer1", timer1, timer1Silent, refuseTimer1, enabled);
}

void RecordingHost::setClickTimerEnabled(bool enabled)
{
    setTimer("Timer2", timer2, timer2Silent, refuseTimer2, enabled);
}

void RecordingHost::showError(const std::string &message)
{
    record("error ", message);
    ++errors;
    lastError = message;
    // The count and the message are already stored, so the callback can read them.
    if (whileErrorShown) {
        whileErrorShown();
    }
}

void RecordingHost::playBeep()
{
    record("beep");
    ++beeps;
}

Phase RecordingHost::phase() const
{
    if (timer1 && timer2) {
        return Phase::Both;
    }
    return timer1 ? Phase::CountingDown : timer2 ? Phase::Clicking : Phase::Idle;
}

void RecordingHost::record(std::string_view what, std::string_view text)
{
    // Built only when kept: under the sanitizers every freed string would sit in quarantine.
    if (recordCalls) {
        calls.push_back(std::string(what).append(text));
    }
}

void RecordingHost::setTimer(const char *name, bool &state, bool &silent, bool refuse,
                             bool enabled)
{
    // Logged before the check below, so a switch that changes nothing still appears in calls.
    record(name, enabled ? " on" : " off");
    if (state == enabled) {
        return;
    }
    state = enabled;
    silent = enabled && refuse;
    if (timer1 && timer2) {
        ++bothTimersOn;
    }
    // Thrown last, with the state already set: a refused timer stays enabled and silent, and
    // enabling it again returns early without throwing.
    if (silent) {
        throw TimerRefused();
    }
}

Delivered deliverSecond(CycleState &state, RecordingHost &host)
{
    // At most one tick runs per call, even if this one turns the other timer on.
    if (host.timer1 && !host.timer1Silent) {
        countdownTick(state, host);
        return Delivered::Countdown;
    }
    if (host.timer2 && !host.timer2Silent) {
        clickTick(state, host);
        return Delivered::Click;
    }
    return Delivered::Nothing;
}
