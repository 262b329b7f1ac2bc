/*
 * Boils the desktop's sound settings down to one AlertSound and passes it between threads. A
 * missing key stays empty while the sources are read and merged; chooseAlertSound fills in
 * defaults only after it has picked a source. publishAlertSound and currentAlertSound share one
 * value behind a mutex.
 */
#include "AlertSound.h"

#include <mutex>

AlertSoundSettings alertSoundFromXSettings(const XSettingsMap &settings)
{
    AlertSoundSettings result;
    if (const auto it = settings.find("Net/SoundThemeName"); it != settings.end()) {
        // A value of another type counts as a missing key.
        if (const auto *name = std::get_if<std::string>(&it->second)) {
            result.theme = *name;
        }
    }
    if (const auto it = settings.find("Net/EnableEventSounds"); it != settings.end()) {
        if (const auto *number = std::get_if<std::int32_t>(&it->second)) {
            result.enabled = *number != 0;
        }
    }
    return result;
}

namespace {

// Each key from GNOME where GNOME has it, else from KDE.
AlertSoundSettings portalWord(const PortalAlertSound &portal)
{
    // If GNOME gives only a theme and KDE only says sounds are off, the result is GNOME's theme
    // with sounds off.
    AlertSoundSettings merged = portal.gnome;
    if (!merged.theme) {
        merged.theme = portal.kde.theme;
    }
    if (!merged.enabled) {
        merged.enabled = portal.kde.enabled;
    }
    return merged;
}

} // namespace

AlertSound chooseAlertSound(const std::optional<AlertSoundSettings> &xsettings, PortalState portal,
                            const PortalAlertSound &portalSettings)
{
    AlertSound sound;
    std::optional<AlertSoundSettings> from;
    if (xsettings) {
        from = xsettings;
    } else if (portal == PortalState::Answered) {
        from = portalWord(portalSettings);
    } else if (portal == PortalState::Asked) {
        sound.answerPending = true;
    }
    // Without a source the defaults of AlertSound stand, also while the portal's answer is
    // pending.
    if (from) {
        if (from->theme && !from->theme->empty()) {
            sound.theme = *from->theme;
        }
        sound.enabled = from->enabled.value_or(true);
    }
    return sound;
}

namespace {

struct Latest
{
    std::mutex mutex;
    AlertSoundRevision value;
};

// Never destroyed: a sound thread left behind at exit may still ask for it.
Latest &latest()
{
    static Latest *const instance = new Latest;
    return *instance;
}

} // namespace

void publishAlertSound(const AlertSound &sound)
{
    Latest &shared = latest();
    const std::lock_guard lock(shared.mutex);
    shared.value.sound = sound;
    // Raised under the same lock that sets the sound, so a reader never gets a new sound with an
    // old number; 0 means nothing was published yet.
    ++shared.value.revision;
}

AlertSoundRevision currentAlertSound()
{
    Latest &shared = latest();
    const std::lock_guard lock(shared.mutex);
    return shared.value;
}
