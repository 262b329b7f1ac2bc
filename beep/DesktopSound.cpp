#include "DesktopSound.h"

#if defined(TIKLOR_HAVE_CANBERRA)

#include "AlertSound.h"
#include "XSettings.h"
#include "XcbConnection.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <cstdlib>
#include <memory>

namespace {

const QString PortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString PortalInterface = QStringLiteral("org.freedesktop.portal.Settings");
// GNOME's and GTK's back ends, then KDE Plasma's.
const QString GnomeSound = QStringLiteral("org.gnome.desktop.sound");
const QString KdeSound = QStringLiteral("org.kde.kdeglobals.Sounds");

// The screen number in DISPLAY (":0.1" is screen 1); Qt's connection uses the same default.
int screenNumber()
{
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
    bool ok = false;
    const int screen = dot < 0 ? 0 : display.mid(dot + 1).toInt(&ok);
    return ok ? screen : 0;
}

// A portal value as the back ends send it: GNOME's a string or boolean, KDE's a string.
std::optional<bool> switchOf(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::Bool) {
        return value.toBool();
    }
    if (value.metaType().id() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        if (text == u"true" || text == u"1") {
            return true;
        }
        if (text == u"false" || text == u"0") {
            return false;
        }
        return std::nullopt;
    }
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

class DesktopAlertSound : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    explicit DesktopAlertSound(QObject *parent) : QObject(parent)
    {
        m_x11 = x11Connection();
        if (m_x11) {
            startX11();
        }
        // Without X11, or with an X connection that cannot take part, the portal alone.
        if (!m_x11) {
            askPortal();
            publish();
        }
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (!m_x11 || eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto *notify = reinterpret_cast<const xcb_property_notify_event_t *>(event);
            if (notify->window == m_manager && notify->atom == m_settingsAtom) {
                readManager();
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto *notify = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
            if (m_manager != XCB_NONE && notify->window == m_manager) {
                m_manager = XCB_NONE;
                findManager();
            }
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            // A new manager announces itself on the root window.
            const auto *notify = reinterpret_cast<const xcb_client_message_event_t *>(event);
            if (notify->type == m_managerAtom && notify->format == 32 &&
                notify->data.data32[1] == m_selectionAtom) {
                findManager();
            }
            break;
        }
        default:
            break;
        }
        // Qt sees every event too: it selects none of these for itself on these windows.
        return false;
    }

private:
    void startX11()
    {
        const int screen = screenNumber();
        m_selectionAtom =
            internAtom(m_x11, ("_XSETTINGS_S" + QByteArray::number(screen)).constData());
        m_settingsAtom = internAtom(m_x11, "_XSETTINGS_SETTINGS");
        m_managerAtom = internAtom(m_x11, "MANAGER");
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_x11));
        for (int i = 0; i < screen && it.rem; ++i) {
            xcb_screen_next(&it);
        }
        if (!it.rem || m_selectionAtom == XCB_NONE || m_settingsAtom == XCB_NONE ||
            m_managerAtom == XCB_NONE) {
            m_x11 = nullptr;
            return;
        }
        m_root = it.data->root;
        // The manager's announcement goes to the root window with StructureNotify; added to
        // what Qt already selects there, never in its place.
        const XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(m_x11, xcb_get_window_attributes(m_x11, m_root),
                                            nullptr));
        const uint32_t mask =
            (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_x11, m_root, XCB_CW_EVENT_MASK, &mask);
        qGuiApp->installNativeEventFilter(this);
        findManager();
    }

    // Asks who owns the selection now and reads that manager's settings, if any.
    void findManager()
    {
        const XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
            m_x11, xcb_get_selection_owner(m_x11, m_selectionAtom), nullptr));
        m_manager = owner ? owner->owner : XCB_NONE;
        if (m_manager != XCB_NONE) {
            // The manager may be gone already: then the request fails, and so does reading.
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            const xcb_void_cookie_t cookie =
                xcb_change_window_attributes_checked(m_x11, m_manager, XCB_CW_EVENT_MASK, &mask);
            if (xcb_generic_error_t *error = xcb_request_check(m_x11, cookie)) {
                std::free(error);
                m_manager = XCB_NONE;
            }
        }
        readManager();
    }

    void readManager()
    {
        std::optional<AlertSoundSettings> settings;
        if (m_manager != XCB_NONE) {
            const xcb_get_property_cookie_t cookie = xcb_get_property(
                m_x11, 0, m_manager, m_settingsAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x100000);
            const XcbReply<xcb_get_property_reply_t> reply(
                xcb_get_property_reply(m_x11, cookie, nullptr));
            if (reply && reply->format == 8) {
                const std::string_view bytes(
                    static_cast<const char *>(xcb_get_property_value(reply.get())),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
                if (const std::optional<XSettingsMap> parsed = parseXSettings(bytes)) {
                    settings = alertSoundFromXSettings(*parsed);
                }
            }
        }
        m_xsettings = settings;
        // Without a manager the desktop may still answer through the portal.
        if (!m_xsettings) {
            askPortal();
        }
        publish();
    }

    void askPortal()
    {
        if (m_portal != PortalState::NotAsked) {
            return;
        }
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            return;
        }
        // Listening first, so that no change between the answer and the subscription is lost.
        bus.connect(PortalService, PortalPath, PortalInterface, QStringLiteral("SettingChanged"),
                    this, SLOT(settingChanged(QDBusMessage)));
        // A portal that starts later (or again) is asked then.
        auto *watcher = new QDBusServiceWatcher(PortalService, bus,
                                                QDBusServiceWatcher::WatchForRegistration, this);
        connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
            m_portal = PortalState::Asked;
            readPortal();
        });
        m_portal = PortalState::Asked;
        readPortal();
    }

    void readPortal()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            PortalService, PortalPath, PortalInterface, QStringLiteral("ReadAll"));
        call << QStringList{GnomeSound, KdeSound};
        // A desktop that publishes its settings there runs the portal; starting one here would
        // start its back ends for a beep. One that starts later is asked then (askPortal()).
        call.setAutoStartService(false);
        auto *watcher =
            new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher *finished) {
                    finished->deleteLater();
                    portalAnswered(finished->reply());
                });
    }

    void portalAnswered(const QDBusMessage &reply)
    {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            m_portal = PortalState::Absent;
            publish();
            return;
        }
        m_portal = PortalState::Answered;
        m_gnome = {};
        m_kde = {};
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
            all.endMap();
            all.endMapEntry();
        }
        all.endMap();
        publish();
    }

    // One key of the portal's answer or of a change it announces.
    void take(const QString &space, const QString &key, const QVariant &value)
    {
        if (space == GnomeSound && key == u"theme-name") {
            m_gnome.theme = themeOf(value);
        } else if (space == GnomeSound && key == u"event-sounds") {
            m_gnome.enabled = switchOf(value);
        } else if (space == KdeSound && key == u"Theme") {
            m_kde.theme = themeOf(value);
        } else if (space == KdeSound && key == u"Enable") {
            m_kde.enabled = switchOf(value);
        }
    }

    void publish()
    {
        AlertSoundSettings portal = m_gnome;
        if (!portal.theme) {
            portal.theme = m_kde.theme;
        }
        if (!portal.enabled) {
            portal.enabled = m_kde.enabled;
        }
        publishAlertSound(chooseAlertSound(m_xsettings, m_portal, portal));
    }

private Q_SLOTS:
    // SettingChanged(namespace, key, value).
    void settingChanged(const QDBusMessage &message)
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
        if (m_portal == PortalState::Answered) {
            publish();
        }
    }

private:
    xcb_connection_t *m_x11 = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_window_t m_manager = XCB_NONE;
    xcb_atom_t m_selectionAtom = XCB_NONE;
    xcb_atom_t m_settingsAtom = XCB_NONE;
    xcb_atom_t m_managerAtom = XCB_NONE;
    std::optional<AlertSoundSettings> m_xsettings;
    PortalState m_portal = PortalState::NotAsked;
    AlertSoundSettings m_gnome;
    AlertSoundSettings m_kde;
};

} // namespace

void followDesktopAlertSound()
{
    static bool following = false;
    if (following || !qGuiApp) {
        return;
    }
    following = true;
    // Owned by the application object, so it goes before Qt's X connection does.
    new DesktopAlertSound(qGuiApp);
}

#include "DesktopSound.moc"

#else

void followDesktopAlertSound() {}

#endif
