/*
 * Keeps a local copy of the desktop's alert sound settings, filled over D-Bus without blocking.
 * ask() subscribes to changes, watches for the service and sends the first read(); the reply
 * reaches answered(), which rebuilds the copy through take(), the same step settingChanged() uses
 * for a single key. Replies and signals arrive through the event loop, and m_state decides whether
 * a change is announced.
 */
#include "SettingsPortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QStringList>
#include <QVariant>

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString PortalInterface = QStringLiteral("org.freedesktop.portal.Settings");
// GNOME's and GTK's back ends, then KDE Plasma's.
const QString GnomeSound = QStringLiteral("org.gnome.desktop.sound");
const QString KdeSound = QStringLiteral("org.kde.kdeglobals.Sounds");

// A portal value as the back ends send it: GNOME's a string or boolean, KDE's a string.
std::optional<bool> switchOf(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::Bool) {
        return value.toBool();
    }
    if (value.metaType().id() == QMetaType::QString) {
        // " True " becomes "true" and counts as on; "yes" matches neither pair and gives nullopt,
        // which means unset, not off.
        const QString text = value.toString().trimmed().toLower();
        if (text == u"true" || text == u"1") {
            return true;
        }
        if (text == u"false" || text == u"0") {
            return false;
        }
        return std::nullopt;
    }
    // Other types count only if Qt can convert them to a number: 2 gives true, 0 false.
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? std::optional<bool>(number != 0) : std::nullopt;
}

std::optional<std::string> themeOf(const QVariant &value)
{
    if (value.metaType().id() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

} // namespace

SettingsPortal::SettingsPortal(QObject *parent) : QObject(parent) {}

void SettingsPortal::ask()
{
    if (m_state != PortalState::NotAsked) {
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // The state is still NotAsked, so a later ask() gets past the guard and tries again.
        return;
    }
    // Listening first, so that no change between the answer and the subscription is lost.
    bus.connect(PortalService, PortalPath, PortalInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QDBusMessage)));
    // A portal that starts later (or again) is asked then.
    auto *watcher = new QDBusServiceWatcher(PortalService, bus,
                                            QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        // Until the new reply comes, the old settings stay in place and settingChanged() stores
        // changes without announcing them.
        m_state = PortalState::Asked;
        read();
    });
    m_state = PortalState::Asked;
    read();
}

void SettingsPortal::read()
{
    QDBusMessage call = QDBusMessage::createMethodCall(PortalService, PortalPath, PortalInterface,
                                                       QStringLiteral("ReadAll"));
    call << QStringList{GnomeSound, KdeSound};
    // A desktop that publishes its settings there runs the portal; starting one here would
    // start its back ends for a beep. One that starts later is asked then (ask()).
    call.setAutoStartService(false);
    auto *watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher *finished) {
                // Deferred, because the watcher is still emitting the signal that runs this
                // lambda.
                finished->deleteLater();
                answered(finished->reply());
            });
}

void SettingsPortal::answered(const QDBusMessage &reply)
{
    // An error reply, such as the one for a service that does not run, ends here too. changed() is
    // still emitted, so that listeners learn the outcome.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        m_state = PortalState::Absent;
        Q_EMIT changed();
        return;
    }
    m_state = PortalState::Answered;
    // Cleared first, so that a key missing from this reply becomes unset instead of keeping the
    // value of an earlier one.
    m_settings = {};
    // a{sa{sv}}: namespace -> key -> value.
    const QDBusArgument all = reply.arguments().constFirst().value<QDBusArgument>();
    all.beginMap();
    while (!all.atEnd()) {
        QString space;
        all.beginMapEntry();
        all >> space;
        all.beginMap();
        while (!all.atEnd()) {
            QString key;
            QDBusVariant value;
            all.beginMapEntry();
            all >> key >> value;
            all.endMapEntry();
            take(space, key, value.variant());
        }
        // Each map and entry is closed in the reverse order of opening, or the outer loop would
        // read on from the wrong level.
        all.endMap();
        all.endMapEntry();
    }
    all.endMap();
    Q_EMIT changed();
}

// Other keys are ignored. A value of an unusable type stores nullopt and so replaces what was
// known before.
void SettingsPortal::take(const QString &space, const QString &key, const QVariant &value)
{
    if (space == GnomeSound && key == u"theme-name") {
        m_settings.gnome.theme = themeOf(value);
    } else if (space == GnomeSound && key == u"event-sounds") {
        m_settings.gnome.enabled = switchOf(value);
    } else if (space == KdeSound && key == u"Theme") {
        m_settings.kde.theme = themeOf(value);
    } else if (space == KdeSound && key == u"Enable") {
        m_settings.kde.enabled = switchOf(value);
    }
}

void SettingsPortal::settingChanged(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() != 3) {
        return;
    }
    const QString space = arguments[0].toString();
    if (space != GnomeSound && space != KdeSound) {
        return;
    }
    take(space, arguments[1].toString(), arguments[2].value<QDBusVariant>().variant());
    // Before the answer a change is only stored: answered() starts over from the full reply and
    // emits changed() itself.
    if (m_state == PortalState::Answered) {
        Q_EMIT changed();
    }
}
