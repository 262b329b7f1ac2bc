#include "FrameExtents.h"

#include <QWidget>

#include <windows.h>

std::optional<QMargins> frameExtents(const QWidget &window)
{
    // Only a window Windows already has: asking for its handle would create one.
    if (!window.testAttribute(Qt::WA_WState_Created) || !window.internalWinId()) {
        return std::nullopt;
    }
    const auto hwnd = reinterpret_cast<HWND>(window.internalWinId());
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    const auto extendedStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    const UINT dpi = GetDpiForWindow(hwnd);
    // The window rectangle of an empty client area: its corners are the frame's sides.
    RECT outer = {0, 0, 0, 0};
    if (dpi == 0 ||
        !AdjustWindowRectExForDpi(&outer, style, GetMenu(hwnd) != nullptr, extendedStyle, dpi)) {
        return std::nullopt;
    }
    return logicalExtents(QMargins(static_cast<int>(-outer.left), static_cast<int>(-outer.top),
                                   static_cast<int>(outer.right), static_cast<int>(outer.bottom)),
                          window.devicePixelRatioF());
}

std::optional<QMargins> requestFrameExtents(const QWidget &window, std::chrono::milliseconds)
{
    // Windows draws the frame by the window's styles, known as soon as the window exists.
    return frameExtents(window);
}
