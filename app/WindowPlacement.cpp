#include "WindowPlacement.h"

#include "FrameExtents.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QRect placementArea(QSize virtualScreen, int monitors, const QRect &primaryAvailable)
{
    return monitors > 1 ? primaryAvailable : QRect(QPoint(0, 0), virtualScreen);
}

QPoint centredPlace(const QRect &area, QSize outer)
{
    // Rounded down, and at the area's edge when the window is larger than the area.
    const auto half = [](int free) { return std::max(0, free) / 2; };
    return area.topLeft() +
           QPoint(half(area.width() - outer.width()), half(area.height() - outer.height()));
}

std::optional<QPoint> placeByOuterSize(QPoint placedAt, const QRect &frame, const QRect &client,
                                       const QRect &area)
{
    if (frame.topLeft() != placedAt && client.topLeft() != placedAt) {
        return std::nullopt;
    }
    return centredPlace(area, frame.size());
}

std::optional<QRect> knownFrame(const QRect &client, const std::optional<QMargins> &reported,
                                const QRect &qtFrame)
{
    if (reported) {
        if (reported->left() < 0 || reported->top() < 0 || reported->right() < 0 ||
            reported->bottom() < 0) {
            return std::nullopt;
        }
        return client.marginsAdded(*reported);
    }
    // Smaller than the client area both ways is a frame window not yet sized; a frame of the
    // client's own size is none yet. Anything else is the platform's word (under Wine the frame
    // comes out narrower than the client area, and Windows places it right).
    if (qtFrame.size() == client.size() ||
        (qtFrame.width() < client.width() && qtFrame.height() < client.height())) {
        return std::nullopt;
    }
    return qtFrame;
}

WindowPlacement::WindowPlacement(QWidget *window) : QObject(window), m_window(window)
{
    window->installEventFilter(this);
}

QRect WindowPlacement::area() const
{
    const QScreen *screen = m_window->screen();
    const QScreen *primary = QGuiApplication::primaryScreen();
    return placementArea(screen->virtualSize(), static_cast<int>(screen->virtualSiblings().size()),
                         primary ? primary->availableGeometry() : screen->availableGeometry());
}

void WindowPlacement::centre()
{
    // A window can be shown while no screen is connected (Qt then has none to give); it stays
    // where it is.
    if (!m_window->screen()) {
        return;
    }
    const QRect client = m_window->geometry();
    const std::optional<QMargins> reported = requestFrameExtents(*m_window, FrameWait);
    const std::optional<QRect> frame = knownFrame(client, reported, m_window->frameGeometry());
    m_placedAt = centredPlace(area(), frame ? frame->size() : client.size());
    putFrameAt(m_placedAt, frame.value_or(client), reported.has_value());
    // Without a frame told before the map, an X11 window manager centres the frame on the
    // client area as it maps the window. Elsewhere the frame may be known once the window is on
    // the screen, and the window is centred again by it.
    m_awaitingFrame = !frame && !centreFrameOnMap(*m_window);
}

void WindowPlacement::putFrameAt(QPoint place, const QRect &frame, bool reported)
{
    if (!reported) {
        // For a window, move() places the frame's corner; on Windows the system does it.
        m_window->move(place);
        return;
    }
    // By the frame the window manager reports, the client area is placed: QWidget::move()
    // would add the frame margins Qt keeps, which on X11 can be the wrong ones read before the
    // window manager sized its frame.
    const QRect client = m_window->geometry();
    m_window->setGeometry(QRect(place + (client.topLeft() - frame.topLeft()), client.size()));
}

void WindowPlacement::placeByFrame()
{
    if (!m_awaitingFrame) {
        return;
    }
    if (m_window->windowState() &
        (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) {
        m_awaitingFrame = false;
        return;
    }
    const QRect client = m_window->geometry();
    const std::optional<QMargins> reported = frameExtents(*m_window);
    const std::optional<QRect> frame = knownFrame(client, reported, m_window->frameGeometry());
    if (!frame || !m_window->screen()) {
        return;
    }
    m_awaitingFrame = false;
    if (const auto place = placeByOuterSize(m_placedAt, *frame, client, area())) {
        putFrameAt(*place, *frame, reported.has_value());
    }
}

bool WindowPlacement::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || !m_awaitingFrame) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::NonClientAreaMouseButtonPress:
        // Without a frame so far (no window manager, or one that adds none) there is nothing to
        // correct once the user works with the window.
        m_awaitingFrame = false;
        break;
    case QEvent::Move:
    case QEvent::Resize:
        // Where the platform knows the frame itself, it is known once the window has been put
        // on the screen.
        placeByFrame();
        break;
    default:
        break;
    }
    return false;
}
