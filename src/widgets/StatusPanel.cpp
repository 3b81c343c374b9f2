/*
 * A sunken framed panel that draws one line of text itself, left-aligned with a half-x indent and
 * elided at the right. setText repaints only the contents rect, and it asks for new geometry only
 * when the text width grows or shrinks below three quarters of the width last asked for. With
 * setWhole, the minimum width follows sizeHint, so the text is never cut. Warnings change only the
 * pen colour.
 */
#include "widgets/StatusPanel.h"

#include <QEvent>
#include <QPainter>

#include "widgets/WarningColour.h"

namespace harvel {

StatusPanel::StatusPanel(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void StatusPanel::setText(const QString& text) {
    if (text == m_text) {
        return;
    }
    m_text = text;
    setAccessibleName(text);
    const int need = fontMetrics().horizontalAdvance(text);
    // The hysteresis keeps a ticking counter from relayouting the bar: after asking for 100 px, a
    // text needing 80 px keeps the width, while one needing 70 px (below 75) shrinks it.
    if (need > m_textWidth || need < m_textWidth * 3 / 4) {
        m_textWidth = need;
        updateGeometry();
        if (m_whole) {
            // A minimum width is kept even when the layout does not ask for the size hint again.
            setMinimumWidth(
                sizeHint().width());  // a layout that was not asked again still keeps it
        }
    }
    update(contentsRect());
}

void StatusPanel::setWarning(bool warning) {
    if (warning == m_warning) {
        return;
    }
    m_warning = warning;
    update(contentsRect());
}

void StatusPanel::setWhole(bool whole) {
    m_whole = whole;
    setMinimumWidth(whole ? sizeHint().width() : 0);
}

int StatusPanel::Indent() const {
    // Half the width of an "x" in the current font, used on each side of the text.
    return fontMetrics().horizontalAdvance(u'x') / 2;  // as a framed label has
}

QSize StatusPanel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {m_textWidth + 2 * Indent() + 2 * frameWidth() + margins.left() + margins.right(),
            fontMetrics().height() + margins.top() + margins.bottom()};
}

QSize StatusPanel::minimumSizeHint() const {
    const QSize hint = sizeHint();
    if (m_whole) {
        return hint;
    }
    // A panel that is not whole may shrink to twice the indent on each side plus the frame,
    // leaving room for an ellipsis.
    return {std::min(hint.width(), 4 * Indent() + 2 * frameWidth()), hint.height()};
}

void StatusPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect room = contentsRect().adjusted(Indent(), 0, -Indent(), 0);
    painter.setPen(m_warning ? WarningColour() : palette().color(foregroundRole()));
    // The text is elided to the room left after the indents, so a narrow panel shows a leading
    // part and "…".
    painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(m_text, Qt::ElideRight, room.width()));
}

void StatusPanel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // Widths depend on the font, so a new font measures the text again, even when it is
        // unchanged.
        m_textWidth = fontMetrics().horizontalAdvance(m_text);
        updateGeometry();
        if (m_whole) {
            setMinimumWidth(sizeHint().width());
        }
    }
    QFrame::changeEvent(event);
}

}  // namespace harvel
