/*
 * Writes the Motif hints and both icon names onto a native X11 window over the connection Qt
 * already holds. writeX11WindowHints makes sure there is such a window, turns property names into
 * atoms with internAtom and passes each property to replaceProperty. Nothing is kept between
 * calls, and the properties belong to the native window, so one made anew needs another call.
 */
#include "X11WindowHints.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// _MOTIF_WM_HINTS as window managers read it: five 32-bit fields.
struct MotifWmHints
{
    // The struct is sent as it lies in memory, so the fields' order and width must stay.
    quint32 flags;
    quint32 functions;
    quint32 decorations;
    qint32 inputMode;
    quint32 status;
};

// From Motif's MwmUtil.h, the layout every window manager reads.
enum : quint32
{
    HintsFunctions = 1u << 0,
    HintsDecorations = 1u << 1,

    FunctionMove = 1u << 2,
    FunctionMinimize = 1u << 3,
    FunctionClose = 1u << 5,

    DecorationBorder = 1u << 1,
    DecorationTitle = 1u << 3,
    DecorationMenu = 1u << 4,
};

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    // Waits for the server's answer; on an error the reply is null and the atom becomes
    // XCB_ATOM_NONE.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

void replaceProperty(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property,
                     xcb_atom_t type, quint8 format, quint32 length, const void *data)
{
    // An atom that could not be had skips its own property and leaves the others to be written.
    if (property != XCB_ATOM_NONE && type != XCB_ATOM_NONE) {
        // length counts items of format bits: 5 of 32 bits for the Motif hints, bytes for the
        // names.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, format,
                            length, data);
    }
}

// No resize function: the window has a fixed size, which its size hints say as well.
constexpr MotifWmHints CloseOnlyMinimisable = {
    HintsFunctions | HintsDecorations, FunctionMove | FunctionMinimize | FunctionClose,
    DecorationBorder | DecorationTitle | DecorationMenu, 0, 0};

} // namespace

bool writeX11WindowHints(QWindow &window, const QString &iconName)
{
#if QT_CONFIG(xcb)
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Checked before winId(), which would create the native window if there were none.
    if (!x11 || !x11->connection() || !window.handle()) {
        return false;
    }
    xcb_connection_t *connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window.winId());

    const xcb_atom_t motif = internAtom(connection, "_MOTIF_WM_HINTS");
    replaceProperty(connection, id, motif, motif, 32, 5, &CloseOnlyMinimisable);

    // WM_ICON_NAME is Latin-1 by ICCCM; _NET_WM_ICON_NAME, which EWMH readers prefer, is UTF-8.
    const QByteArray latin1 = iconName.toLatin1();
    replaceProperty(connection, id, XCB_ATOM_WM_ICON_NAME, XCB_ATOM_STRING, 8,
                    static_cast<quint32>(latin1.size()), latin1.constData());
    const QByteArray utf8 = iconName.toUtf8();
    replaceProperty(connection, id, internAtom(connection, "_NET_WM_ICON_NAME"),
                    internAtom(connection, "UTF8_STRING"), 8, static_cast<quint32>(utf8.size()),
                    utf8.constData());
    // The last requests may still wait in xcb's buffer and could stay there without this.
    xcb_flush(connection);
    return true;
#else
    Q_UNUSED(window);
    Q_UNUSED(iconName);
    return false;
#endif
}
