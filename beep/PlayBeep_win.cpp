#include "PlayBeep.h"

#include <windows.h>

void PlayBeep()
{
    // MessageBeep only queues the sound with the system and returns.
    MessageBeep(0);
}

// The system plays MessageBeep on its own output, which a program cannot wake ahead.
void expectBeep(std::optional<std::chrono::milliseconds>) {}
