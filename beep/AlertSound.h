#pragma once

// Which alert sound the beep is: the sound theme and the on/off switch the desktop publishes,
// from its XSETTINGS manager on X11 or from the settings portal, and the rule that picks between
// them. Plain values, so that the sound thread can be handed them and tests can table them.

#include "XSettings.h"

#include <cstdint>
#include <optional>
#include <string>

// What one source says; a key it does not carry stays empty.
struct AlertSoundSettings
{
    std::optional<std::string> theme;
    std::optional<bool> enabled;

    bool operator==(const AlertSoundSettings &) const = default;
};

struct AlertSound
{
    // The sound theme libcanberra looks the event up in.
    std::string theme = "freedesktop";
    bool enabled = true;
    // Whether the settings portal has been asked and its answer is still to come. Until it
    // has answered, the beep plays the default theme without handing it to the sound server's
    // shared sample cache, where it could take the place of the desktop's own sound.
    bool answerPending = false;

    bool operator==(const AlertSound &) const = default;
};

// Net/SoundThemeName and Net/EnableEventSounds of an XSETTINGS manager.
AlertSoundSettings alertSoundFromXSettings(const XSettingsMap &settings);

// Where the portal stands: not asked (no session bus, or an XSETTINGS manager answers), asked
// and not yet answered, answered (with what it said), or absent (no portal on the bus).
enum class PortalState
{
    NotAsked,
    Asked,
    Answered,
    Absent,
};

// What the settings portal says, by back end: GNOME's (org.gnome.desktop.sound, which GTK's
// back end serves too) and KDE Plasma's (org.kde.kdeglobals.Sounds).
struct PortalAlertSound
{
    AlertSoundSettings gnome;
    AlertSoundSettings kde;
};

// A running XSETTINGS manager speaks for the desktop: what it leaves out takes the default, not
// the portal's word. Without one, the portal's answer counts, key by key GNOME's word over
// KDE's; without either, the default theme with sounds on. An empty theme name counts as none,
// but only once the source is chosen: an empty GNOME theme name still hides KDE's.
AlertSound chooseAlertSound(const std::optional<AlertSoundSettings> &xsettings, PortalState portal,
                            const PortalAlertSound &portalSettings);

// The latest alert sound, shared between the event-loop thread that learns it and the sound
// thread that plays it. Every publish() is a new revision, even with equal values: the desktop
// writes the same theme name again after changing the theme's files.
struct AlertSoundRevision
{
    AlertSound sound;
    std::uint64_t revision = 0;
};
void publishAlertSound(const AlertSound &sound);
AlertSoundRevision currentAlertSound();
