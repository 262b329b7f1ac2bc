#pragma once

// The frame the window manager puts around the main window, as X11 window managers tell it in
// _NET_FRAME_EXTENTS: asked for before the window is mapped (_NET_REQUEST_FRAME_EXTENTS), read,
// and followed as it changes. The property counts device pixels; everything here gives the
// window's logical pixels. Wayland has no frame to ask about, and on Windows Qt reports the
// frame itself.

#include <QMargins>

#include <chrono>
#include <functional>
#include <optional>

class QWidget;

// Extents in device pixels as logical pixels of a window drawn at ratio device pixels per
// logical pixel: each side rounded to the nearest.
QMargins logicalExtents(const QMargins &device, qreal ratio);

#ifdef TIKLOR_X11
// The frame the window manager has put around window; nothing where the window is no X11
// window or the window manager has not framed it.
std::optional<QMargins> frameExtents(const QWidget &window);

// The frame the window manager will put around window, asked for before the window is first
// mapped. Waits at most wait for the answer, for the property to change, and gives nothing
// where no window manager runs, it does not offer the request, or it does not answer in time.
std::optional<QMargins> requestFrameExtents(const QWidget &window, std::chrono::milliseconds wait);

// Calls changed on the event loop whenever the window manager changes window's frame extents,
// for as long as window lives. It only looks at the events Qt receives anyway: no request goes
// to the X server until the property changes.
void watchFrameExtents(QWidget *window, std::function<void()> changed);
#else
inline std::optional<QMargins> frameExtents(const QWidget &)
{
    return std::nullopt;
}
inline std::optional<QMargins> requestFrameExtents(const QWidget &, std::chrono::milliseconds)
{
    return std::nullopt;
}
inline void watchFrameExtents(QWidget *, std::function<void()>) {}
#endif
