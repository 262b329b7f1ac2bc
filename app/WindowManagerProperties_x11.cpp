#include "WindowManagerProperties.h"

#include "ApplicationTitle.h"
#include "XcbConnection.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

namespace {

// _MOTIF_WM_HINTS as window managers read it: five 32-bit fields.
struct MotifWmHints
{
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

// No resize function: the window has a fixed size, which its size hints say as well.
constexpr MotifWmHints CloseOnlyMinimisable = {
    HintsFunctions | HintsDecorations, FunctionMove | FunctionMinimize | FunctionClose,
    DecorationBorder | DecorationTitle | DecorationMenu, 0, 0};

// The Motif hints and WM_ICON_NAME (Latin-1 by ICCCM). _NET_WM_ICON_NAME is Qt's.
void writeMotifHintsAndIconName(QWindow &window, const QString &iconName)
{
    xcb_connection_t *connection = x11Connection();
    const xcb_window_t id = nativeWindow(&window);
    if (!connection || id == XCB_WINDOW_NONE) {
        return;
    }
    const xcb_atom_t motif = internAtom(connection, "_MOTIF_WM_HINTS");
    if (motif != XCB_ATOM_NONE) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, motif, motif, 32, 5,
                            &CloseOnlyMinimisable);
    }
    const QByteArray latin1 = iconName.toLatin1();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_ICON_NAME,
                        XCB_ATOM_STRING, 8, static_cast<quint32>(latin1.size()),
                        latin1.constData());
    xcb_flush(connection);
}

class MotifHintsAndIconName : public QObject
{
public:
    explicit MotifHintsAndIconName(QWidget *window) : QObject(window), m_window(window)
    {
        m_iconName = applicationTitle(QCoreApplication::applicationFilePath());
        window->setWindowIconText(m_iconName);
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt writes its own Motif hints from the window flags whenever it makes the native
        // window or its flags change; the widget's show event comes after that and before the
        // window is mapped, so the Motif hints written here are the ones the window manager
        // reads.
        if (watched == m_window && m_window->windowHandle() &&
            (event->type() == QEvent::Show || event->type() == QEvent::WinIdChange)) {
            writeMotifHintsAndIconName(*m_window->windowHandle(), m_iconName);
        }
        return false;
    }

private:
    QWidget *m_window;
    QString m_iconName;
};

} // namespace

void keepMotifHintsAndIconName(QWidget *window)
{
    new MotifHintsAndIconName(window);
}
