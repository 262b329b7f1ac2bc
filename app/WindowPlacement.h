#pragma once

// Where the main window first appears: centred on the virtual screen (the rectangle spanning
// all monitors, its own origin not added), by its outer size, frame included.
//
// The frame is the window manager's, and on X11 it is known only once the window manager has
// framed the window, after the window was asked to be mapped. So the window is put first by
// what is known then (usually its client area alone), and once the frame shows up it is
// centred again by its outer size, unless it was moved meanwhile. On Wayland the compositor
// places the window and moving it does nothing.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

class QWidget;

// Where a window of the given outer size stands centred on the virtual screen: rounded down,
// never negative.
QPoint centredPlace(QSize virtualScreen, QSize outer);

// Where to put a window that was placed at placedAt before its frame was known, now that frame
// (outer) and client (inner) are known: centred by the outer size. Nothing when the window
// manager put neither the frame nor the client area at placedAt, for then the window was moved
// meanwhile.
std::optional<QPoint> placeByOuterSize(QPoint placedAt, const QRect &frame, const QRect &client,
                                       QSize virtualScreen);

// The window's frame as a rectangle around client, given the frame extents the window manager
// reports, if any, and the frame rectangle Qt reports. Qt's own frame on X11 comes from the
// window tree when the window manager has not yet set _NET_FRAME_EXTENTS, and Qt keeps it: KWin
// makes its frame window 1 x 1 before it sizes it, and a frame read then lies inside the client
// area. A frame smaller than the client area both ways, or of its very size, is not known.
std::optional<QRect> knownFrame(const QRect &client, const std::optional<QMargins> &reported,
                                const QRect &qtFrame);

// Keeps the main window centred until its frame is known. Owned by the window.
class WindowPlacement : public QObject
{
public:
    explicit WindowPlacement(QWidget *window);

    // Puts the window centred by what is known of its frame. Call it once, right before the
    // window first becomes visible.
    void centre();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeByFrame();
    // Puts the frame's corner at place; reported: the frame came from the window manager.
    void putFrameAt(QPoint place, const QRect &frame, bool reported);

    QWidget *m_window;
    QPoint m_placedAt;
    bool m_awaitingFrame = false;
};
