#include "tools/WindowPlacement.h"

#include <algorithm>

namespace harvel {

QRect VisiblePlacement(const QRect& stored, const QList<QRect>& screens) {
    if (screens.isEmpty()) {
        return stored;
    }
    // The title bar is what a user grabs: its top strip must be on some screen.
    const QRect grip(stored.left(), stored.top(), std::min(stored.width(), 100), 50);
    for (const QRect& screen : screens) {
        const QRect seen = screen.intersected(grip);
        if (seen.width() >= std::min(grip.width(), 100) &&
            seen.height() >= std::min(grip.height(), 50)) {
            // Never larger than the screen it is on: a huge stored size costs memory.
            QRect fitted = stored;
            fitted.setWidth(std::min(stored.width(), screen.width()));
            fitted.setHeight(std::min(stored.height(), screen.height()));
            return fitted;
        }
    }
    const QRect& first = screens.constFirst();
    QRect moved(first.topLeft(), stored.size());
    moved.setWidth(std::min(stored.width(), first.width()));
    moved.setHeight(std::min(stored.height(), first.height()));
    return moved;
}

QRect FitFrame(const QRect& frame, const QRect& available) {
    if (available.isEmpty()) {
        return frame;
    }
    const int width = std::min(frame.width(), available.width());
    const int height = std::min(frame.height(), available.height());
    const int left = std::clamp(frame.left(), available.left(), available.right() + 1 - width);
    const int top = std::clamp(frame.top(), available.top(), available.bottom() + 1 - height);
    return {left, top, width, height};
}

}  // namespace harvel
