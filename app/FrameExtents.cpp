/*
 * Converts frame sides from device to logical pixels, each rounded separately: 5 at ratio 2
 * becomes 3.
 */
#include "FrameExtents.h"

#include <cmath>

QMargins logicalExtents(const QMargins &device, qreal ratio)
{
    const auto logical = [ratio](int side) {
        return static_cast<int>(std::lround(side / ratio));
    };
    return {logical(device.left()), logical(device.top()), logical(device.right()),
            logical(device.bottom())};
}
