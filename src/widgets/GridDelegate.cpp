/*
 * Draws a table's cells and grid lines in place of the view's own grid. The constructor turns the
 * view's grid off and installs the delegate. Each cell is painted one pixel smaller on its right
 * and bottom, and those two edges are then filled with the style's grid line colour. Plain
 * one-line cells are drawn directly with the painter; selected, focused, edited, hovered,
 * multi-line or too-wide cells go through QStyledItemDelegate. Editors are placed inside the same
 * shrunken rect, so they do not cover the lines.
 */
#include "widgets/GridDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QTableView>

namespace harvel {

namespace {

// A cell without the line along its right and bottom edge: what the view gives a delegate
// when it draws the lines itself.
QStyleOptionViewItem InsideLines(const QStyleOptionViewItem& option) {
    // The copy keeps everything else in the option (state, palette, font, alignment) and moves
    // only the right and bottom edge in by one pixel.
    QStyleOptionViewItem inside(option);
    inside.rect.adjust(0, 0, -1, -1);
    return inside;
}

// Falls back to the application style when the option carries no widget, as can happen for options
// built outside a view.
const QStyle* StyleOf(const QStyleOptionViewItem& option) {
    return option.widget != nullptr ? option.widget->style() : QApplication::style();
}

}  // namespace

// The view's own grid is switched off here; if it stayed on, both the view and the delegate would
// draw the lines.
GridDelegate::GridDelegate(QTableView* view) : QStyledItemDelegate(view) {
    view->setShowGrid(false);
    view->setItemDelegate(this);
}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    // The cell is painted first so the lines drawn after it stay on top.
    PaintCell(painter, InsideLines(option), index);
    const QRect& cell = option.rect;
    const QColor line = LineColor(option);
    // With a 100×30 cell at (0,0), the bottom line is y 29, x 0..99, and the right line is x 99, y
    // 0..28; the right line is one pixel shorter, so the corner pixel is filled only once.
    painter->fillRect(QRect(cell.left(), cell.bottom(), cell.width(), 1), line);
    painter->fillRect(QRect(cell.right(), cell.top(), 1, cell.height() - 1), line);
}

void GridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    // Keeps an editor off the grid lines that paint draws along the cell's right and bottom edge.
    QStyledItemDelegate::updateEditorGeometry(editor, InsideLines(option), index);
}

QColor GridDelegate::LineColor(const QStyleOptionViewItem& option) const {
    // The style works the colour out from the palette at every asking.
    const qint64 key =
        option.palette.cacheKey() ^ (qint64{option.palette.currentColorGroup()} << 60);
    // m_lineKey starts at -1, so the first call always asks the style.
    if (key != m_lineKey) {
        m_lineColor = static_cast<QRgb>(
            StyleOf(option)->styleHint(QStyle::SH_Table_GridLineColor, &option, option.widget));
        m_lineKey = key;
    }
    return QColor::fromRgba(m_lineColor);
}

void GridDelegate::PaintCell(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    constexpr QStyle::State kGeneral = QStyle::State_Selected | QStyle::State_HasFocus |
                                       QStyle::State_Editing | QStyle::State_MouseOver;
    // Any of these states draws highlights, focus frames or editors that only the general delegate
    // knows how to lay out.
    if (option.state & kGeneral) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    // The margins the style gives a view item's text.
    const QWidget* widget = option.widget;
    // The focus frame margin plus one pixel, on each side, is the horizontal room the style leaves
    // around a view item's text.
    const int margin =
        StyleOf(option)->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect area = option.rect.adjusted(margin, 0, -margin, 0);
    const QFontMetrics& metrics = option.fontMetrics;
    const int width = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
    // A text wider than the room has to be elided or wrapped, and a newline needs more than one
    // line; either way only the general path handles it.
    if (width > area.width() || text.contains(u'\n')) {
        // Wrapped or cut where the words allow: the general path's work.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // A model's BackgroundRole is honoured here too, so a marked cell keeps its colour on this
    // path.
    const QVariant background = index.data(Qt::BackgroundRole);
    if (background.isValid()) {
        painter->fillRect(option.rect, qvariant_cast<QBrush>(background));
    }
    if (text.isEmpty()) {
        return;
    }
    // The text colour follows the widget state: disabled wins over everything, then an active
    // window gives Normal, and anything else gives Inactive.
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Normal
                                                                               : QPalette::Inactive;
    // Placed as the style places a one-line text layout, to the pixel.
    const QRect box = QStyle::alignedRect(option.direction, option.displayAlignment,
                                          QSize(width, metrics.height()), area);
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(group, QPalette::Text));
    // drawText with a point takes the baseline, so the box's top is moved down by the font's
    // ascent.
    painter->drawText(QPoint(box.left(), box.top() + metrics.ascent()), text);
    painter->restore();
}

}  // namespace harvel
