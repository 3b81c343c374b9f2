#include "widgets/QuietScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace harvel {

QuietScrollBar::QuietScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

QuietScrollBar::Look QuietScrollBar::CurrentLook() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    Look look;
    look.handle =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    look.atMinimum = value() == minimum();
    look.atMaximum = value() == maximum();
    return look;
}

void QuietScrollBar::sliderChange(SliderChange change) {
    const Look look = CurrentLook();
    if (change != SliderOrientationChange && look == m_painted) {
        return;  // the same pixels
    }
    if (change == SliderValueChange && look.handle.size() == m_painted.handle.size() &&
        look.atMinimum == m_painted.atMinimum && look.atMaximum == m_painted.atMaximum) {
        // Only the handle moved: the groove is the same all along, so the strip from where
        // the handle was to where it is now is all that changes (its edges included). A
        // whole groove is tall enough for the painter to hand it to its threads.
        constexpr int kEdge = 2;
        update(look.handle.united(m_painted.handle).adjusted(-kEdge, -kEdge, kEdge, kEdge));
        return;
    }
    QScrollBar::sliderChange(change);
}

void QuietScrollBar::paintEvent(QPaintEvent* event) {
    m_painted = CurrentLook();
    QScrollBar::paintEvent(event);
}

}  // namespace harvel
