// The grid's straight cell painter draws what the general delegate and the view's own grid
// lines draw, to the pixel: plain and marked cells, texts cut at the cell's edge, lines of
// their own, the cursor and a selection (which take the general path), and an editor
// placed inside the lines.
#include <gtest/gtest.h>

#include <QImage>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QTableView>

#include "widgets/GridDelegate.h"

namespace harvel {
namespace {

QImage Drawn(bool straight, bool enabled, bool editing = false) {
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
    if (straight) {
        new GridDelegate(&view);
    }
    view.setEnabled(enabled);
    view.resize(480, 160);
    view.setCurrentIndex(model.index(3, 2));
    view.selectionModel()->select(model.index(0, 3), QItemSelectionModel::Select);
    if (editing) {
        view.edit(model.index(1, 1));
    }
    return view.grab().toImage();
}

TEST(GridDelegate, DrawsEveryKindOfCellAndTheGridAsTheViewDoes) {
    struct Case {
        const char* name;
        bool enabled;
        bool editing;
    };
    for (const Case& c : {Case{"enabled", true, false}, Case{"disabled", false, false},
                          Case{"editing a cell", true, true}}) {
        SCOPED_TRACE(c.name);
        const QImage general = Drawn(false, c.enabled, c.editing);
        const QImage straight = Drawn(true, c.enabled, c.editing);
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
