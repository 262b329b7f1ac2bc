#pragma once

// The beep through libcanberra: the desktop's alert sound (AlertSound.h) as the event
// "bell-window-system" of its sound theme, played from the sound server's shared sample once
// that holds the desktop's own sound, streamed until then.

#include "BeepPlayer.h"

#include <memory>

// A new sound with a connection of its own, for the sound thread (BeepPlayer::SoundFactory);
// nullptr where libcanberra is missing or makes no context. The first call loads the library.
std::unique_ptr<BeepSound> makeCanberraSound();
