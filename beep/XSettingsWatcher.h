#pragma once

// Watches the XSETTINGS manager of the screen through Qt's own X connection: reads the alert
// sound from the manager's _XSETTINGS_SETTINGS property (XSettings.h, AlertSound.h) and reads it
// again whenever the property changes, the manager goes away or a new one announces itself.

#include "AlertSound.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <xcb/xcb.h>

#include <optional>

class XSettingsWatcher : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit XSettingsWatcher(QObject *parent);

    // Starts watching and reads the manager's settings once (changed() tells). False where the
    // program has no X connection or the connection cannot take part; nothing is watched then.
    bool start();

    // What the manager says; nothing while no manager runs or its settings cannot be read.
    const std::optional<AlertSoundSettings> &settings() const { return m_settings; }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override;

Q_SIGNALS:
    // The settings were read again; they may be the same.
    void changed();

private:
    // Asks who owns the selection now and reads that manager's settings, if any.
    void findManager();
    void readManager();

    xcb_connection_t *m_x11 = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_window_t m_manager = XCB_NONE;
    xcb_atom_t m_selectionAtom = XCB_NONE;
    xcb_atom_t m_settingsAtom = XCB_NONE;
    xcb_atom_t m_managerAtom = XCB_NONE;
    std::optional<AlertSoundSettings> m_settings;
};
