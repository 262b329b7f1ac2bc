#pragma once

// The frame the window manager puts around the main window, as X11 window managers tell it in
// _NET_FRAME_EXTENTS: asked for before the window is mapped (_NET_REQUEST_FRAME_EXTENTS) and
// read, or, where the window manager does not tell it before the map, left to the window
// manager to centre (centreFrameOnMap(), WindowPlacement.h). On Windows the frame is the one
// Windows draws for the window's styles (AdjustWindowRectExForDpi), known as soon as the window
// exists. Both count device pixels; everything here gives the window's logical pixels. Wayland
// has no frame to ask about.

#include <QMargins>

#include <chrono>
#include <optional>

class QWidget;

// Extents in device pixels as logical pixels of a window drawn at ratio device pixels per
// logical pixel: each side rounded to the nearest.
QMargins logicalExtents(const QMargins &device, qreal ratio);

#if defined(TIKLOR_X11) || defined(Q_OS_WIN)
// The frame the window manager has put around window; nothing where the window is no X11
// window or the window manager has not framed it. On Windows the frame Windows draws around
// window, once the window exists.
std::optional<QMargins> frameExtents(const QWidget &window);

// The frame the window manager will put around window, asked for before the window is first
// mapped. Waits at most wait for the answer, for the property to change, and gives nothing
// where no window manager runs, it does not offer the request, or it does not answer in time.
// On Windows the frame Windows will draw, at once.
std::optional<QMargins> requestFrameExtents(const QWidget &window, std::chrono::milliseconds wait);
#else
inline std::optional<QMargins> frameExtents(const QWidget &)
{
    return std::nullopt;
}
inline std::optional<QMargins> requestFrameExtents(const QWidget &, std::chrono::milliseconds)
{
    return std::nullopt;
}
#endif
