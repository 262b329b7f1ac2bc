#pragma once

// Asks the settings portal on the session bus for the alert sound (GNOME's and KDE's keys,
// AlertSound.h) without waiting for the answer, and follows its SettingChanged from then on. A
// portal that starts later, or again, is asked then.

#include "AlertSound.h"

#include <QObject>

class QDBusMessage;
class QVariant;

class SettingsPortal : public QObject
{
    Q_OBJECT

public:
    explicit SettingsPortal(QObject *parent);

    // Asks once; later calls do nothing. Without a session bus the portal stays not asked.
    void ask();

    PortalState state() const { return m_state; }
    // What the portal said; only an answered portal's word counts (chooseAlertSound()).
    const PortalAlertSound &settings() const { return m_settings; }

Q_SIGNALS:
    // The portal answered (or turned out not to run), or an answered portal announced a change.
    void changed();

private Q_SLOTS:
    // SettingChanged(namespace, key, value).
    void settingChanged(const QDBusMessage &message);

private:
    void read();
    void answered(const QDBusMessage &reply);
    // One key of the portal's answer or of a change it announces.
    void take(const QString &space, const QString &key, const QVariant &value);

    PortalState m_state = PortalState::NotAsked;
    PortalAlertSound m_settings;
};
