#pragma once

#include <QStyledItemDelegate>

namespace harvel {

// The grid's cells drawn straight: a plain cell is its background and one line of text,
// which the general delegate lays out through the style and a text layout at a cost
// several times the cell's. Selected, focused and edited cells take the general path.
class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit GridDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace harvel
