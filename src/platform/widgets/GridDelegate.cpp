/*
 * Paints plain grid cells itself and hands every other cell to QStyledItemDelegate::paint. A cell
 * takes the short path only when it is not selected, focused, edited or hovered. Its text must
 * also have no line break and fit the cell's width less the margins. It then fills the model's
 * background, if any, and draws the text once at the aligned position.
 */
#include "platform/widgets/GridDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QWidget>

namespace harvel {

GridDelegate::GridDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    // Each of these states brings a highlight, focus frame, editor or hover look, which only the
    // general path draws.
    constexpr QStyle::State kGeneral = QStyle::State_Selected | QStyle::State_HasFocus |
                                       QStyle::State_Editing | QStyle::State_MouseOver;
    if (option.state & kGeneral) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    // The margins the style gives a view item's text.
    const QWidget* widget = option.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    // With a style margin of 2, for example, 3 pixels come off each side, so a 100-pixel cell
    // leaves 94 for the text.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect area = option.rect.adjusted(margin, 0, -margin, 0);
    const QFontMetrics& metrics = option.fontMetrics;
    const int width = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
    if (width > area.width() || text.contains(u'\n')) {
        // Wrapped or cut where the words allow: the general path's work.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QVariant background = index.data(Qt::BackgroundRole);
    // Without a background from the model nothing is filled, and whatever lies under the cell
    // shows through.
    if (background.isValid()) {
        painter->fillRect(option.rect, qvariant_cast<QBrush>(background));
    }
    if (text.isEmpty()) {
        return;
    }
    // Disabled wins over everything; an enabled cell in an inactive window takes the Inactive
    // colours.
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Normal
                                                                               : QPalette::Inactive;
    // Placed as the style places a one-line text layout, to the pixel.
    const QRect box = QStyle::alignedRect(option.direction, option.displayAlignment,
                                          QSize(width, metrics.height()), area);
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(group, QPalette::Text));
    // drawText's point is the baseline, so the text sits one ascent below the aligned box's top.
    painter->drawText(QPoint(box.left(), box.top() + metrics.ascent()), text);
    painter->restore();
}

}  // namespace harvel
