/*
 * A scroll bar that skips value and range changes that would leave its look unchanged. The look is
 * the handle rectangle and whether it is at either end; paintEvent records it and sliderChange
 * compares against it.
 */
#include "platform/widgets/QuietScrollBar.h"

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
    // Orientation changes always go through. Any other change with the same handle rectangle and
    // end flags skips QScrollBar::sliderChange.
    if (change != SliderOrientationChange && CurrentLook() == m_painted) {
        return;  // the same pixels
    }
    QScrollBar::sliderChange(change);
}

void QuietScrollBar::paintEvent(QPaintEvent* event) {
    // Recorded before painting, so the next change is compared with what this paint shows.
    m_painted = CurrentLook();
    QScrollBar::paintEvent(event);
}

}  // namespace harvel
