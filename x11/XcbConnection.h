#pragma once

// Qt's own X11 connection and the small things every X11 unit does with it: free a reply, look
// up an atom, find a window's X11 id.

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};

template <typename Reply>
using XcbReply = std::unique_ptr<Reply, FreeReply>;

// Nothing where the program does not run on X11.
inline xcb_connection_t *x11Connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

inline xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    const XcbReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The X11 window behind window; none while it has no native window.
inline xcb_window_t nativeWindow(const QWindow *window)
{
    return window && window->handle() ? static_cast<xcb_window_t>(window->winId())
                                      : xcb_window_t(XCB_WINDOW_NONE);
}
