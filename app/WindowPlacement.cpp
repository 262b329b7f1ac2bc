#include "WindowPlacement.h"

#include "DesktopWindow.h"

#include <QEvent>
#include <QMargins>
#include <QScreen>
#include <QWidget>

#include <algorithm>

QPoint centredPlace(QSize virtualScreen, QSize outer)
{
    // Rounded down, and 0 when the window is larger than the screen.
    const auto half = [](int free) { return std::max(0, free) / 2; };
    return {half(virtualScreen.width() - outer.width()),
            half(virtualScreen.height() - outer.height())};
}

std::optional<QPoint> placeByOuterSize(QPoint placedAt, const QRect &frame, const QRect &client,
                                       QSize virtualScreen)
{
    if (frame.topLeft() != placedAt && client.topLeft() != placedAt) {
        return std::nullopt;
    }
    return centredPlace(virtualScreen, frame.size());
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

void WindowPlacement::centre()
{
    // A window can be shown while no screen is connected (Qt then has none to give); it stays
    // where it is.
    const QScreen *screen = m_window->screen();
    if (!screen) {
        return;
    }
    const QRect client = m_window->geometry();
    const std::optional<QMargins> reported = frameExtents(*m_window);
    const std::optional<QRect> frame = knownFrame(client, reported, m_window->frameGeometry());
    m_placedAt = centredPlace(screen->virtualSize(), frame ? frame->size() : client.size());
    m_awaitingFrame = !frame;
    putFrameAt(m_placedAt, frame.value_or(client), reported.has_value());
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
    if (m_window->windowState() &
        (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) {
        m_awaitingFrame = false;
        return;
    }
    const QRect client = m_window->geometry();
    const std::optional<QMargins> reported = frameExtents(*m_window);
    const std::optional<QRect> frame = knownFrame(client, reported, m_window->frameGeometry());
    const QScreen *screen = m_window->screen();
    if (!frame || !screen) {
        return;
    }
    m_awaitingFrame = false;
    if (const auto place = placeByOuterSize(m_placedAt, *frame, client, screen->virtualSize())) {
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
    case QEvent::UpdateRequest:
    case QEvent::WindowActivate:
        placeByFrame();
        break;
    default:
        break;
    }
    return false;
}
