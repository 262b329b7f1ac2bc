#pragma once

// The wake stream over libpulse, which speaks to PulseAudio and to PipeWire's pulse server
// alike: silence on the default output, in the beep's own role, so that it goes where the beep
// goes and follows a change of default output as the beep does.

#include "BeepPlayer.h"

#include <memory>

// nullptr where libpulse cannot be loaded. Call it on the sound thread.
std::unique_ptr<WakeStream> makePulseWakeStream();
