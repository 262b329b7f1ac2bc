#pragma once

// The window's outer rectangle as the platform draws it, in logical pixels. On Windows it is the
// window rectangle Windows keeps (GetWindowRect): under Wine Qt's frameGeometry() comes out
// narrower than the client area and shorter than the frame Windows draws. Elsewhere it is Qt's
// frameGeometry().

#include <QRect>
#include <QWidget>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cmath>
#endif

inline QRect outerRect(const QWidget &window)
{
#ifdef Q_OS_WIN
    RECT rect;
    if (window.internalWinId() &&
        GetWindowRect(reinterpret_cast<HWND>(window.internalWinId()), &rect)) {
        const qreal ratio = window.devicePixelRatioF();
        const auto logical = [ratio](LONG device) {
            return static_cast<int>(std::lround(device / ratio));
        };
        return QRect(QPoint(logical(rect.left), logical(rect.top)),
                     QSize(logical(rect.right - rect.left), logical(rect.bottom - rect.top)));
    }
#endif
    return window.frameGeometry();
}
