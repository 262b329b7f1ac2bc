/*
 * Forwards both calls to one shared player, built on first use and kept from then on, and turns
 * the relative due time into a point on the player's clock.
 */
#include "PlayBeep.h"

#include "AlertSound.h"
#include "BeepPlayer.h"
#include "CanberraSound.h"
#include "PulseWakeStream.h"

namespace {

BeepPlayer &player()
{
    static BeepPlayer player{makeCanberraSound, BeepTiming{}, makePulseWakeStream};
    return player;
}

} // namespace

void PlayBeep()
{
    player().request();
}

void expectBeep(std::optional<std::chrono::milliseconds> dueIn)
{
    // A silent beep needs no awake output.
    if (!dueIn || !currentAlertSound().sound.enabled) {
        player().expectBeep(std::nullopt);
        return;
    }
    player().expectBeep(BeepPlayer::Clock::now() + *dueIn);
}
