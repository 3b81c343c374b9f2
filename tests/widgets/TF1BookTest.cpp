/*
 * Drives a shown TF1Book through its Workbook, table model, view, sheet tabs and edit bar,
 * checking that book changes reach the screen and that typed, pasted and cut input reaches the
 * book. The fixture names two sheets, shows the widget and syncs the shown sheet before each test.
 * Tests then either change the book directly and watch the model's signals with QSignalSpy, or
 * send Qt key events and read the book back. Workbook and TF1Book calls count rows and columns
 * from 1, while model indexes count from 0, so book row 65536, column 3 is model index (65535, 2).
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableView>
#include <QTest>

#include "widgets/SheetModel.h"
#include "widgets/TF1Book.h"
#include "workbook/Workbook.h"

namespace harvel {
namespace {

class Grid : public ::testing::Test {
protected:
    // The tab test expects exactly two tabs named as set here, so this setup must leave sheets 1
    // and 2 in the book.
    void SetUp() override {
        grid.Book().InsertSheets(2, 1);
        grid.Book().set_SheetName(1, QStringLiteral("DayTime"));
        grid.Book().set_SheetName(2, QStringLiteral("LastDetection"));
        // The widget is sized and shown before the tests run so that key clicks reach a laid-out
        // view and column widths are real pixel values.
        grid.resize(800, 600);
        grid.show();
        // Runs after the names are set so the tabs and the model start on a sheet that already
        // carries its final names.
        grid.SyncShownSheet();
    }
    TF1Book grid;
};

// Fills columns 1 to 5 of every row up to MaxRow, then changes one cell in the last row. Even on a
// full sheet, the model must report exactly one single-cell dataChanged at (65535, 2) and no
// reset.
TEST_F(Grid, CellInTheLastRowOfAFullSheetIsOneCellChange) {
    Workbook& book = grid.Book();
    for (int row = 1; row <= book.MaxRow(); ++row) {
        for (int col = 1; col <= 5; ++col) {
            book.SetTextAt(1, row, col, QStringLiteral("10:00:00.0000"));
        }
    }
    // The spies start after the fill, so they count only the single change made on the next line.
    QSignalSpy resets(grid.Model(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(grid.Model(), &QAbstractItemModel::dataChanged);
    book.SetTextAt(1, 65536, 3, QStringLiteral("changed"));
    ASSERT_EQ(changes.count(), 1);
    // A dataChanged emission carries topLeft and then bottomRight; equal indexes mean exactly one
    // cell changed.
    const auto topLeft = changes.at(0).at(0).value<QModelIndex>();
    const auto bottomRight = changes.at(0).at(1).value<QModelIndex>();
    EXPECT_EQ(topLeft, bottomRight);
    EXPECT_EQ(topLeft.row(), 65535);
    EXPECT_EQ(topLeft.column(), 2);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(grid.Model()->data(topLeft, Qt::DisplayRole).toString(), QStringLiteral("changed"));
}

// Switches to sheet 2, edits it and returns to sheet 1 before any event is processed. Neither the
// round trip nor the edit on the hidden sheet may reset the model.
TEST_F(Grid, SelectingASheetAndBackWithinOneEventDoesNotRedraw) {
    QSignalSpy resets(grid.Model(), &QAbstractItemModel::modelReset);
    grid.SetSheet(2);
    grid.Book().SetTextAt(2, 1, 1, QStringLiteral("log"));
    grid.SetSheet(1);
    // Lets any queued update run before the reset count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(grid.Model()->ShownSheet(), 1);

    // A real switch must still take effect. The tab bar counts from 0, so sheet 2 is tab index 1.
    grid.SetSheet(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid.Model()->ShownSheet(), 2);
    EXPECT_EQ(grid.findChild<QTabBar*>(QStringLiteral("SheetTabs"))->currentIndex(), 1);
}

// The tab bar is looked up by its object name. Tab i carries the name of sheet i + 1, and choosing
// tab 1 shows sheet 2 in both the widget and the model.
TEST_F(Grid, TabsShowSheetNamesAndSelectTheSheet) {
    auto* tabs = grid.findChild<QTabBar*>(QStringLiteral("SheetTabs"));
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("DayTime"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("LastDetection"));
    tabs->setCurrentIndex(1);
    EXPECT_EQ(grid.Sheet(), 2);
    EXPECT_EQ(grid.Model()->ShownSheet(), 2);
}

TEST_F(Grid, UserEditsSetModifiedThroughViewAndEditBar) {
    Workbook& book = grid.Book();
    // The flag is cleared first, so a true Modified afterwards can only come from the edit.
    book.SetModified(false);
    auto* view = grid.findChild<QTableView*>(QStringLiteral("GridView"));
    grid.SetActiveCell(2, 3);
    // Typing into a cell opens the cell's editor; Return commits it.
    QTest::keyClick(view, Qt::Key_A);
    // The editor exists only after the first key has opened it, and it lives under the view's
    // viewport.
    auto* editor = view->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("bc"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();  // the delegate commits through a queued call
    EXPECT_EQ(book.TextAt(1, 2, 3), QStringLiteral("abc"));
    EXPECT_TRUE(book.Modified());
    // As in a spreadsheet, Enter takes the cursor to the next row.
    EXPECT_EQ(grid.Row(), 3);
    EXPECT_EQ(grid.Col(), 3);

    // Return moved the cursor to row 3, so the active cell is set back to the edited cell before
    // the edit bar is opened.
    grid.SetActiveCell(2, 3);
    grid.ShowEditBar(true);
    auto* editBar = grid.findChild<QLineEdit*>(QStringLiteral("EditBar"));
    ASSERT_TRUE(grid.EditBarShown());
    EXPECT_EQ(editBar->text(), QStringLiteral("abc"));
    // Clears the flag again so the edit-bar path has to set it on its own.
    book.SetModified(false);
    // A leading apostrophe marks the entry as text: EntryAt keeps the apostrophe, while TextAt
    // shows the text without it.
    editBar->setText(QStringLiteral("'0042"));
    QTest::keyClick(editBar, Qt::Key_Return);
    EXPECT_EQ(book.EntryAt(1, 2, 3), QStringLiteral("'0042"));
    EXPECT_EQ(book.TextAt(1, 2, 3), QStringLiteral("0042"));
    EXPECT_TRUE(book.Modified());
}

// Each sheet remembers its own active cell across sheet switches. A row past 65536 is refused with
// GridError.
TEST_F(Grid, ActiveCellIsKeptPerSheet) {
    grid.SetActiveCell(10, 2);
    grid.SetSheet(2);
    grid.SetActiveCell(20, 5);
    EXPECT_EQ(grid.Row(), 20);
    grid.SetSheet(1);
    int row = 0;
    int col = 0;
    // GetActiveCell returns the row and column through its reference arguments.
    grid.GetActiveCell(row, col);
    EXPECT_EQ(row, 10);
    EXPECT_EQ(col, 2);
    EXPECT_THROW(grid.SetActiveCell(65537, 1), GridError);
}

// The copy joins cells with a tab and ends each row with a newline; an empty cell adds nothing
// between its tabs. The 2×2 block with (2,1) empty therefore gives "a\tb\n\td\n".
TEST_F(Grid, CopyCutAndPasteAsTabSeparatedText) {
    Workbook& book = grid.Book();
    book.SetTextAt(1, 1, 1, QStringLiteral("a"));
    book.SetTextAt(1, 1, 2, QStringLiteral("b"));
    book.SetTextAt(1, 2, 2, QStringLiteral("d"));
    auto* view = grid.View();
    view->selectionModel()->select(
        QItemSelection(grid.Model()->index(0, 0), grid.Model()->index(1, 1)),
        QItemSelectionModel::ClearAndSelect);
    // Clears the clipboard so the text read back can only have come from EditCopy.
    grid.ClearClipboard();
    grid.EditCopy();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("a\tb\n\td\n"));

    // The cut uses the same selection and empties every cell of it.
    grid.EditCut();
    EXPECT_EQ(book.TextAt(1, 1, 1), QString());
    EXPECT_EQ(book.TextAt(1, 2, 2), QString());

    // A block from another spreadsheet (CR LF line ends) pastes at the selection's corner.
    QApplication::clipboard()->setText(QStringLiteral("x\ty\r\n1\t2\r\n"));
    // Model (65535, 255) is the last cell, row 65536 and column 256. Only the top-left value of
    // the 2×2 block fits there; the other three cells fall outside the sheet.
    view->selectionModel()->select(grid.Model()->index(65535, 255),
                                   QItemSelectionModel::ClearAndSelect);
    grid.EditPaste();
    EXPECT_EQ(book.TextAt(1, 65536, 256), QStringLiteral("x")) << "the rest is outside the sheet";
    // Model (4, 2) is row 5, column 3, so the block fills rows 5 and 6 and columns 3 and 4. The CR
    // LF line ends leave no stray CR in the cells.
    view->selectionModel()->select(grid.Model()->index(4, 2), QItemSelectionModel::ClearAndSelect);
    grid.EditPaste();
    EXPECT_EQ(book.TextAt(1, 5, 3), QStringLiteral("x"));
    EXPECT_EQ(book.TextAt(1, 5, 4), QStringLiteral("y"));
    EXPECT_EQ(book.TextAt(1, 6, 3), QStringLiteral("1"));
    EXPECT_EQ(book.TextAt(1, 6, 4), QStringLiteral("2"));
}

// A heading set on book column 3 appears as model section 2, and section 3 keeps its letter D.
// Setting a width on book column 1 (3450) makes view column 0 wider than before.
TEST_F(Grid, HeadingsAndWidthsReachTheView) {
    Workbook& book = grid.Book();
    book.SetHeadingAt(1, 3, QStringLiteral("C2"));
    EXPECT_EQ(grid.Model()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("C2"));
    EXPECT_EQ(grid.Model()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("D"));
    const int before = grid.View()->columnWidth(0);
    book.SetWidthAt(1, 1, 3450);
    EXPECT_GT(grid.View()->columnWidth(0), before);
}

}  // namespace
}  // namespace harvel
