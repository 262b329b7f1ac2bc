#include "WindowPlacement.h"

#include "XcbConnection.h"

#include <QEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

#include <cstring>

namespace {

// Holds the X server from the native window's show event, which Qt sends right before it writes
// the size hints and maps the window, to the widget's ShowToParent, which Qt sends right after,
// and writes the centre gravity in between. Nothing else runs meanwhile: other X connections
// of the program (a GTK platform theme has one) would wait for the server, so none is used.
class CentreGravityOnMap : public QObject
{
public:
    CentreGravityOnMap(QWidget &window, xcb_connection_t *connection, xcb_window_t id)
        : QObject(&window), m_window(window), m_connection(connection), m_id(id)
    {
        window.windowHandle()->installEventFilter(this);
        window.installEventFilter(this);
    }

    ~CentreGravityOnMap() override { release(); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window.windowHandle() && event->type() == QEvent::Show && !m_held) {
            xcb_grab_server(m_connection);
            xcb_flush(m_connection);
            m_held = true;
        } else if (watched == &m_window && event->type() == QEvent::ShowToParent) {
            writeCentreGravity();
            deleteLater();
        }
        return false;
    }

private:
    void writeCentreGravity()
    {
        // WM_NORMAL_HINTS as ICCCM lays it out: 18 fields, the flags first, the gravity last.
        constexpr quint32 Fields = 18;
        constexpr quint32 GravityGiven = 1u << 9;
        constexpr quint32 CentreGravity = 5;
        const xcb_get_property_cookie_t cookie = xcb_get_property(
            m_connection, 0, m_id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, Fields);
        const XcbReply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(m_connection, cookie, nullptr));
        if (reply && reply->format == 32 &&
            xcb_get_property_value_length(reply.get()) == Fields * 4) {
            quint32 hints[Fields];
            std::memcpy(hints, xcb_get_property_value(reply.get()), sizeof hints);
            hints[0] |= GravityGiven;
            hints[Fields - 1] = CentreGravity;
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_id,
                                XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, Fields,
                                hints);
        }
        release();
    }

    void release()
    {
        if (m_held) {
            xcb_ungrab_server(m_connection);
            xcb_flush(m_connection);
            m_held = false;
        }
    }

    QWidget &m_window;
    xcb_connection_t *m_connection;
    xcb_window_t m_id;
    bool m_held = false;
};

} // namespace

bool centreFrameOnMap(QWidget &window)
{
    xcb_connection_t *connection = x11Connection();
    const xcb_window_t id = nativeWindow(window.windowHandle());
    if (!connection || id == XCB_WINDOW_NONE) {
        return false;
    }
    new CentreGravityOnMap(window, connection, id);
    return true;
}
