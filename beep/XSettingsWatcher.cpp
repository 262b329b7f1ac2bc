/*
 * Finds the window that owns the screen's XSETTINGS selection, listens for its events and turns
 * its property into alert sound settings. start() has to succeed first, since it fills in the
 * connection, atoms and root window the rest relies on. From then on, a lost or newly announced
 * manager leads to findManager(), which ends in readManager(), while a property change goes
 * straight to readManager(). m_manager is the shared state: XCB_NONE means no manager, and reading
 * then yields empty settings.
 */
#include "XSettingsWatcher.h"

#include "XSettings.h"
#include "XcbConnection.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdlib>
#include <string_view>

namespace {

// The screen number in DISPLAY (":0.1" is screen 1); Qt's connection uses the same default.
int screenNumber()
{
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    // The search starts at the last colon so that dots in a host name don't count: "box.lan:0.1"
    // has its colon at 7 and the dot at 9, giving screen 1.
    const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
    bool ok = false;
    const int screen = dot < 0 ? 0 : display.mid(dot + 1).toInt(&ok);
    return ok ? screen : 0;
}

} // namespace

XSettingsWatcher::XSettingsWatcher(QObject *parent) : QObject(parent) {}

bool XSettingsWatcher::start()
{
    m_x11 = x11Connection();
    if (!m_x11) {
        return false;
    }
    const int screen = screenNumber();
    m_selectionAtom = internAtom(m_x11, ("_XSETTINGS_S" + QByteArray::number(screen)).constData());
    m_settingsAtom = internAtom(m_x11, "_XSETTINGS_SETTINGS");
    m_managerAtom = internAtom(m_x11, "MANAGER");
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_x11));
    // Running out of screens leaves it.rem at 0, which the test below turns into failure: screen 1
    // on a display with one root ends there after one step.
    for (int i = 0; i < screen && it.rem; ++i) {
        xcb_screen_next(&it);
    }
    if (!it.rem || m_selectionAtom == XCB_NONE || m_settingsAtom == XCB_NONE ||
        m_managerAtom == XCB_NONE) {
        m_x11 = nullptr;
        return false;
    }
    m_root = it.data->root;
    // The manager's announcement goes to the root window with StructureNotify; added to
    // what Qt already selects there, never in its place.
    const XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(m_x11, xcb_get_window_attributes(m_x11, m_root), nullptr));
    const uint32_t mask =
        (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_x11, m_root, XCB_CW_EVENT_MASK, &mask);
    qGuiApp->installNativeEventFilter(this);
    // Comes after the root window's events are selected: a manager that starts before this query
    // is found by it, a later one is announced by message.
    findManager();
    return true;
}

bool XSettingsWatcher::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (!m_x11 || eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks events sent with SendEvent, as MANAGER messages are: type 33 arrives as
    // 161 and would match no case unmasked.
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
        // Managers of other selections send MANAGER too, so the second data word must name this
        // one.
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

void XSettingsWatcher::findManager()
{
    const XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
        m_x11, xcb_get_selection_owner(m_x11, m_selectionAtom), nullptr));
    m_manager = owner ? owner->owner : XCB_NONE;
    if (m_manager != XCB_NONE) {
        // The manager may be gone already: then the request fails, and so does reading.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // Events are selected before the property is read, so a later change still brings a
        // notification. The checked request delivers its error here instead of into Qt's event
        // queue.
        const xcb_void_cookie_t cookie =
            xcb_change_window_attributes_checked(m_x11, m_manager, XCB_CW_EVENT_MASK, &mask);
        if (xcb_generic_error_t *error = xcb_request_check(m_x11, cookie)) {
            std::free(error);
            m_manager = XCB_NONE;
        }
    }
    // Runs without a manager too, so that the old settings are cleared and listeners told.
    readManager();
}

void XSettingsWatcher::readManager()
{
    std::optional<AlertSoundSettings> settings;
    if (m_manager != XCB_NONE) {
        // The length counts four-byte units, so 0x100000 allows 4 MiB.
        const xcb_get_property_cookie_t cookie = xcb_get_property(
            m_x11, 0, m_manager, m_settingsAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x100000);
        const XcbReply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(m_x11, cookie, nullptr));
        if (reply && reply->format == 8) {
            // The view points into the reply's buffer and is valid only while reply lives.
            const std::string_view bytes(
                static_cast<const char *>(xcb_get_property_value(reply.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
            if (const std::optional<XSettingsMap> parsed = parseXSettings(bytes)) {
                settings = alertSoundFromXSettings(*parsed);
            }
        }
    }
    // Stored before the signal, so a slot calling settings() gets the new value; any failure above
    // leaves it empty.
    m_settings = settings;
    Q_EMIT changed();
}
