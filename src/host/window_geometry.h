// Where the window opens: the requested outer geometry (origin and size in
// logical units) where it fits the available area of the screen it opens
// on, otherwise the same size cut down to that area and moved just enough
// to lie wholly inside it. At 200 % on a 1600 x 1000 screen the requested
// 1280 x 720 would cover 2560 x 1440 pixels, with the top bar's "Lock"
// button off the screen.
#pragma once

#include <QRect>
#include <QSize>
#include <algorithm>

namespace qiv::host {

inline QRect fitToScreen(const QRect& requested, const QRect& available) {
    if (available.isEmpty() || available.contains(requested)) return requested;
    const QSize size = requested.size().boundedTo(available.size());
    const int x = std::clamp(requested.x(), available.left(), available.right() + 1 - size.width());
    const int y = std::clamp(requested.y(), available.top(), available.bottom() + 1 - size.height());
    return {QPoint(x, y), size};
}

}  // namespace qiv::host
