#pragma once

// Follows the alert sound the desktop publishes (AlertSound.h) for the rest of the run and hands
// every change to the beep. On X11 it watches the XSETTINGS manager through Qt's own X
// connection (XSettingsWatcher.h); without a manager it asks the settings portal on the session
// bus, if it runs or once it starts, without waiting for the answer, and follows its changes
// (SettingsPortal.h). Elsewhere it does nothing.
//
// Call it once from the event-loop thread after the application object exists, early enough that
// a slow portal has answered before the first beep; a beep before that plays the default theme.
void followDesktopAlertSound();
