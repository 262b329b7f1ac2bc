#pragma once

// The desktop's own beep: the sound theme's bell through libcanberra on Linux, MessageBeep on
// Windows, the toolkit's beep elsewhere. It sounds once, returns at once and never reports a
// failure: a beep that cannot be heard is not worth interrupting the user for.
//
// Call it from the event-loop thread. Where the beep goes through a sound server it is handed to
// one small sound thread, so a hung server cannot stall the window; while that thread hangs,
// at most one further beep waits and the rest are dropped.
void PlayBeep();
