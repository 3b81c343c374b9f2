// The grid's straight cell painter draws what the general delegate draws, to the pixel:
// plain and marked cells, texts cut at the cell's edge, lines of their own, the cursor
// and a selection (which take the general path).
#include <gtest/gtest.h>

#include <QImage>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include "platform/widgets/GridDelegate.h"

namespace harvel {
namespace {

QImage Drawn(QAbstractItemDelegate* delegate, bool enabled) {
    QStandardItemModel model(4, 4);
    model.setData(model.index(0, 0), QStringLiteral("10:06:13.4616"));
    model.setData(model.index(1, 1), QStringLiteral("10:06:28.0276"));
    model.setData(model.index(1, 1), QColor(255, 244, 176), Qt::BackgroundRole);  // the mark
    model.setData(model.index(2, 0), QStringLiteral("a text far too long for its cell's width"));
    model.setData(model.index(2, 2), QStringLiteral("two\nlines"));
    model.setData(model.index(3, 3), QStringLiteral("Überholt – ÄÖÜ"));
    model.setData(model.index(0, 3), QStringLiteral("selected"));
    QTableView view;
    view.setModel(&model);
    view.setItemDelegate(delegate);
    view.setEnabled(enabled);
    view.resize(480, 160);
    view.setCurrentIndex(model.index(3, 2));
    view.selectionModel()->select(model.index(0, 3), QItemSelectionModel::Select);
    return view.grab().toImage();
}

TEST(GridDelegate, DrawsEveryKindOfCellAsTheGeneralDelegateDoes) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        const QImage general = Drawn(new QStyledItemDelegate, enabled);
        const QImage straight = Drawn(new GridDelegate, enabled);
        ASSERT_EQ(general.size(), straight.size());
        int differing = 0;
        for (int y = 0; y < general.height(); ++y) {
            for (int x = 0; x < general.width(); ++x) {
                differing += general.pixel(x, y) != straight.pixel(x, y) ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

}  // namespace
}  // namespace harvel
