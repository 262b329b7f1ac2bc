#include "FrameExtents.h"

#include "XcbConnection.h"

#include <QWidget>
#include <QWindow>

#include <poll.h>

#include <algorithm>

namespace {

using Clock = std::chrono::steady_clock;

// The extents as the window manager wrote them (left, right, top, bottom), in device pixels.
std::optional<QMargins> readExtents(xcb_connection_t *connection, xcb_window_t window,
                                    xcb_atom_t extents)
{
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4);
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->type != XCB_ATOM_CARDINAL || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) != 4 * 4) {
        return std::nullopt;
    }
    const auto *value = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
    return QMargins(static_cast<int>(value[0]), static_cast<int>(value[2]),
                    static_cast<int>(value[1]), static_cast<int>(value[3]));
}

bool offersRequest(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t request)
{
    const xcb_atom_t supported = internAtom(connection, "_NET_SUPPORTED");
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096);
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32) {
        return false;
    }
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, atoms + count, request) != atoms + count;
}

// Waits for a PropertyNotify of atom on window, until deadline.
bool waitForPropertyChange(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t atom,
                           Clock::time_point deadline)
{
    pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
    for (;;) {
        while (const XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
                continue;
            }
            const auto *change = reinterpret_cast<const xcb_property_notify_event_t *>(event.get());
            if (change->window == window && change->atom == atom) {
                return true;
            }
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || xcb_connection_has_error(connection) ||
            poll(&readable, 1, static_cast<int>(left)) <= 0) {
            return false;
        }
    }
}

struct Disconnect
{
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};

} // namespace

std::optional<QMargins> frameExtents(const QWidget &window)
{
    xcb_connection_t *connection = x11Connection();
    const xcb_window_t id = nativeWindow(window.windowHandle());
    if (!connection || id == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    static const xcb_atom_t extents = internAtom(connection, "_NET_FRAME_EXTENTS");
    if (extents == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const std::optional<QMargins> device = readExtents(connection, id, extents);
    if (!device) {
        return std::nullopt;
    }
    return logicalExtents(*device, window.devicePixelRatioF());
}

std::optional<QMargins> requestFrameExtents(const QWidget &window, std::chrono::milliseconds wait)
{
    const Clock::time_point deadline = Clock::now() + wait;
    xcb_connection_t *qtConnection = x11Connection();
    const xcb_window_t id = nativeWindow(window.windowHandle());
    if (!qtConnection || id == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    // The window manager decides the frame from the window's properties, which Qt and
    // keepMotifHintsAndIconName() wrote on Qt's connection: a round trip there makes sure the
    // server has them
    // before the request below arrives on another connection.
    XcbReply<xcb_get_input_focus_reply_t>(
        xcb_get_input_focus_reply(qtConnection, xcb_get_input_focus(qtConnection), nullptr));

    // The answer is waited for on a connection of its own, so that no event meant for Qt is
    // taken from Qt's. Event selections are per connection: selecting property changes here
    // leaves Qt's own selection as it is.
    const std::unique_ptr<xcb_connection_t, Disconnect> connection(
        xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get())) {
        return std::nullopt;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    const xcb_atom_t request = internAtom(connection.get(), "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = internAtom(connection.get(), "_NET_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE ||
        !offersRequest(connection.get(), root, request)) {
        return std::nullopt;
    }
    const quint32 propertyChanges = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection.get(), id, XCB_CW_EVENT_MASK, &propertyChanges);
    // Selected before the property is read, so that an answer after the read is not missed.
    if (const auto known = readExtents(connection.get(), id, extents)) {
        return logicalExtents(*known, window.devicePixelRatioF());
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(connection.get(), 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection.get());
    if (!waitForPropertyChange(connection.get(), id, extents, deadline)) {
        return std::nullopt;
    }
    const std::optional<QMargins> device = readExtents(connection.get(), id, extents);
    if (!device) {
        return std::nullopt;
    }
    return logicalExtents(*device, window.devicePixelRatioF());
}
