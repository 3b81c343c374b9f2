#pragma once

#include <QRgb>
#include <QStyledItemDelegate>

class QTableView;

namespace harvel {

// The grid's cells drawn straight: a plain cell is its background and one line of text,
// which the general delegate lays out through the style and a text layout at a cost
// several times the cell's. Selected, focused and edited cells take the general path.
// The delegate also draws the grid lines, as each cell's right and bottom edge: the
// view's own lines go pixel by pixel through a line stroker, the dearest part of a frame.
class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Draws the cells and the grid lines of `view`, which it belongs to.
    explicit GridDelegate(QTableView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

private:
    void PaintCell(QPainter* painter, const QStyleOptionViewItem& option,
                   const QModelIndex& index) const;
    [[nodiscard]] QColor LineColor(const QStyleOptionViewItem& option) const;

    mutable qint64 m_lineKey = -1;  // the palette the line colour was worked out for
    mutable QRgb m_lineColor = 0;
};

}  // namespace harvel
