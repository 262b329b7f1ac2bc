#pragma once

// The desktop's own beep: the sound theme's bell through libcanberra on Linux, MessageBeep on
// Windows, the toolkit's beep elsewhere (PlayBeep_canberra.cpp, PlayBeep_win.cpp,
// PlayBeep_toolkit.cpp). It sounds once, returns at once and never reports a failure: a beep
// that cannot be heard is not worth interrupting the user for.
//
// Call it from the event-loop thread. Where the beep goes through a sound server it is handed to
// one small sound thread, so a hung server cannot stall the window; while that thread hangs,
// at most one further beep waits and the rest are dropped.
#include <chrono>
#include <optional>

void PlayBeep();

// Tells the sound side when the next beep that a tick will sound is due, from now; nullopt when
// none is due. The default output is woken 2.5 s ahead of it and kept awake until it has
// played, so that an output that sleeps between sounds (Bluetooth, HDMI) plays it whole; while
// no beep is due the output is left to sleep, and with alert sounds switched off it is never
// woken. Returns at once; call it from the event-loop thread, as often as the due time may have
// changed.
void expectBeep(std::optional<std::chrono::milliseconds> dueIn);
