#pragma once

// The two-phase signal cycle: a countdown that ends with a beep, then a click every ClickEvery
// seconds, forever. The cycle reads no clock and knows no widgets: each tick call counts as one
// second, and everything it shows, enables or sounds goes through CycleHost. The phase is not
// stored anywhere; it is which of the two timers the host has enabled.

#include <cstdint>
#include <stdexcept>
#include <string>

// The five process-wide counters, in their declared order, all zero at start.
struct CycleState
{
    std::int32_t CountdownLeft = 0;
    std::int32_t ClickIn = 0;
    std::int32_t PassedClicks = 0;
    std::int32_t Countdown = 0;
    std::int32_t ClickEvery = 0;
};

// Thrown by CycleHost when the system refuses to start a timer. It leaves the operation at the
// step that enabled the timer; the window reports it, the cycle does not.
class TimerRefused : public std::runtime_error
{
public:
    TimerRefused() : std::runtime_error("Not enough timers available") {}
};

// Everything the cycle needs from its surroundings.
class CycleHost
{
public:
    virtual ~CycleHost() = default;

    // The texts of the first (countdown) and second (click interval) field.
    virtual std::string countdownText() = 0;
    virtual std::string clickEveryText() = 0;

    // The three value labels.
    virtual void showCountdownLeft(const std::string &text) = 0;
    virtual void showClickIn(const std::string &text) = 0;
    virtual void showPassedClicks(const std::string &text) = 0;

    // The countdown timer (Timer1) and the click timer (Timer2). Setting the state a timer
    // already has does nothing; enabling a disabled timer starts a fresh one-second period and
    // may throw TimerRefused.
    virtual void setCountdownTimerEnabled(bool enabled) = 0;
    virtual void setClickTimerEnabled(bool enabled) = 0;

    // Shows the error box with the message and returns once the user has closed it. Ticks may
    // run, nested, while it waits.
    virtual void showError(const std::string &message) = 0;

    // Sounds the system beep once, without waiting for it to finish.
    virtual void playBeep() = 0;
};

inline constexpr const char *IncorrectNumbersMessage = "Incorrect numbers!";

// Start: reads both fields and begins a fresh countdown.
void start(CycleState &state, CycleHost &host);
// One second of the countdown phase.
void countdownTick(CycleState &state, CycleHost &host);
// One second of the click phase.
void clickTick(CycleState &state, CycleHost &host);
// Beep test: the beep and nothing else.
void beepTest(CycleHost &host);

// How many more ticks of each phase until the one that beeps (1: the next tick beeps), from the
// counters alone. The countdown beeps only when CountdownLeft reaches exactly 0, so one at 0 or
// below beeps only after wrapping round; a click is due as soon as ClickIn drops to 0 or below,
// except from the smallest value, which wraps to the largest. Lets the window wake the sound
// output ahead of a beep.
std::int64_t countdownTicksToBeep(const CycleState &state);
std::int64_t clickTicksToBeep(const CycleState &state);

// Counters wrap as 32-bit two's complement; the arithmetic is done on unsigned values so that
// the wrap is defined behaviour.
constexpr std::int32_t wrappingDecrement(std::int32_t value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) - 1u);
}

constexpr std::int32_t wrappingIncrement(std::int32_t value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
}
