#include "Cycle.h"

#include "IntegerText.h"

#include <limits>

void start(CycleState &state, CycleHost &host)
{
    // Disabled first, so that no click can run behind the error box below.
    host.setClickTimerEnabled(false);

    // Countdown is kept as soon as the first field converts, even when the second fails.
    const auto countdown = parseInteger(host.countdownText());
    if (countdown) {
        state.Countdown = *countdown;
    }
    const auto clickEvery = countdown ? parseInteger(host.clickEveryText()) : std::nullopt;
    if (!clickEvery) {
        host.showError(IncorrectNumbersMessage);
        return;
    }
    state.ClickEvery = *clickEvery;

    state.CountdownLeft = state.Countdown;
    state.ClickIn = state.ClickEvery;
    state.PassedClicks = 0;
    host.setCountdownTimerEnabled(true);
    host.showCountdownLeft(integerText(state.CountdownLeft));
}

void countdownTick(CycleState &state, CycleHost &host)
{
    state.CountdownLeft = wrappingDecrement(state.CountdownLeft);
    host.showCountdownLeft(integerText(state.CountdownLeft));
    if (state.CountdownLeft != 0) {
        return;
    }
    host.playBeep();
    host.showClickIn(integerText(state.ClickIn));
    host.setCountdownTimerEnabled(false);
    host.setClickTimerEnabled(true);
}

void clickTick(CycleState &state, CycleHost &host)
{
    state.ClickIn = wrappingDecrement(state.ClickIn);
    host.showClickIn(integerText(state.ClickIn));
    if (state.ClickIn > 0) {
        return;
    }
    host.playBeep();
    state.ClickIn = state.ClickEvery;
    host.showClickIn(integerText(state.ClickIn));
    state.PassedClicks = wrappingIncrement(state.PassedClicks);
    host.showPassedClicks(integerText(state.PassedClicks));
}

void beepTest(CycleHost &host)
{
    host.playBeep();
}

std::int64_t countdownTicksToBeep(const CycleState &state)
{
    // The tick that brings CountdownLeft to 0 is the CountdownLeft-th, counted modulo 2^32.
    const std::uint32_t left = static_cast<std::uint32_t>(state.CountdownLeft);
    return left != 0 ? std::int64_t{left} : std::int64_t{1} << 32;
}

std::int64_t clickTicksToBeep(const CycleState &state)
{
    if (state.ClickIn > 0) {
        return state.ClickIn;
    }
    // The smallest value wraps to the largest on the next tick, which counts down from there.
    if (state.ClickIn == std::numeric_limits<std::int32_t>::min()) {
        return std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    }
    return 1;
}
