#pragma once

// Where the main window first appears: centred by its outer size, frame included. With one
// monitor it is centred on the virtual screen (the monitor, its own origin not added); with
// more, on the primary monitor's available area (without the panels and docks), so that it
// never straddles two monitors. On Windows the primary monitor's area is its work area.
//
// The frame is the window manager's. On X11 the window asks for it before it is mapped
// (FrameExtents.h) and is placed once, frame and all; where the window manager does not answer
// (KWin offers no such request), the client area is centred and the window manager centres the
// frame on it as it maps the window. On Windows the frame is the one Windows draws for the
// window's styles, known before the window is shown, and the window is placed once. Where no
// frame is known beforehand, the window is put by its client area and centred again by its outer
// size once the frame shows up, unless it was moved meanwhile. On Wayland the compositor places
// the window and moving it does nothing.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <chrono>
#include <optional>

class QWidget;

// The rectangle the window is centred on: with one monitor the virtual screen from 0, 0; with
// more, the primary monitor's available area.
QRect placementArea(QSize virtualScreen, int monitors, const QRect &primaryAvailable);

// Where a window of the given outer size stands centred on area: rounded down, never left of
// or above the area.
QPoint centredPlace(const QRect &area, QSize outer);

// Where to put a window that was placed at placedAt before its frame was known, now that frame
// (outer) and client (inner) are known: centred on area by the outer size. Nothing when the
// window manager put neither the frame nor the client area at placedAt, for then the window
// was moved meanwhile.
std::optional<QPoint> placeByOuterSize(QPoint placedAt, const QRect &frame, const QRect &client,
                                       const QRect &area);

// The window's frame as a rectangle around client, given the frame extents the window manager
// reports, if any, and the frame rectangle Qt reports. Qt's own frame on X11 comes from the
// window tree when the window manager has not yet set _NET_FRAME_EXTENTS, and Qt keeps it: KWin
// makes its frame window 1 x 1 before it sizes it, and a frame read then lies inside the client
// area. A frame smaller than the client area both ways, or of its very size, is not known.
std::optional<QRect> knownFrame(const QRect &client, const std::optional<QMargins> &reported,
                                const QRect &qtFrame);

#ifdef TIKLOR_X11
// Where the window manager tells no frame before the map: has it centre the frame on the
// client area's centre as it maps window (the size hints' centre gravity). Qt writes the size
// hints, with a gravity of its own, as it maps the window, so the X server is held for the
// moment of the map and the gravity is written right after it: the window manager reads it
// with the map request. Call it while window is being shown, before it is mapped (its show
// event). False where window is no X11 window.
bool centreFrameOnMap(QWidget &window);
#else
inline bool centreFrameOnMap(QWidget &)
{
    return false;
}
#endif

// Places the main window centred by its frame. Owned by the window.
class WindowPlacement : public QObject
{
public:
    // How long the window waits, before it is first mapped, for the window manager to tell
    // its frame.
    static constexpr std::chrono::milliseconds FrameWait{500};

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
    QRect area() const;

    QWidget *m_window;
    QPoint m_placedAt;
    bool m_awaitingFrame = false;
};
