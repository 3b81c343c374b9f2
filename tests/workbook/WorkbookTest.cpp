/*
 * Tests the Workbook grid through its public calls: a cell keeps the entry as typed and shows it
 * without a leading apostrophe, an address outside the sheet raises GridError and leaves
 * everything unchanged, and Modified follows content but not layout. Further tests cover inserting
 * and deleting sheets, which shifts the later ones, and per-sheet headings and widths, column
 * letters and partial clears. The last test takes a Snapshot after each kind of change and
 * compares it with a cell-by-cell walk of the book. It also checks that the snapshot held from the
 * step before still has its own cells.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <functional>
#include <tuple>
#include <vector>

#include "workbook/Workbook.h"

namespace harvel {
namespace {

TEST(Workbook, CellsHoldTheirEntryAndShowTheirText) {
    Workbook book;
    EXPECT_EQ(book.TextAt(1, 1, 1), QString());
    book.SetTextAt(1, 3, 5, QStringLiteral("10:15:30.1234"));
    book.SetTextAt(1, 3, 2, QStringLiteral("'42"));
    // Row 65536 and column 256 are the last valid address; the next test shows one step beyond
    // either raises.
    book.SetTextAt(1, 65536, 256, QStringLiteral("corner"));
    EXPECT_EQ(book.TextAt(1, 3, 5), QStringLiteral("10:15:30.1234"));
    EXPECT_EQ(book.EntryAt(1, 3, 2), QStringLiteral("'42"));
    EXPECT_EQ(book.TextAt(1, 3, 2), QStringLiteral("42"));
    // An entry typed as text with an apostrophe reads as no number and gives 0.
    EXPECT_EQ(book.NumberAt(1, 3, 2), 0.0);  // typed as text
    book.SetTextAt(1, 4, 1, QStringLiteral("12.5"));
    EXPECT_EQ(book.NumberAt(1, 4, 1), 12.5);
    EXPECT_EQ(book.TextAt(1, 65536, 256), QStringLiteral("corner"));
    EXPECT_EQ(book.LastRow(1), 65536);
    EXPECT_EQ(book.LastCol(1), 256);
    book.SetTextAt(1, 65536, 256, QString());
    // LastRow is worked out again from the cells: with the corner emptied it falls to 4, the row
    // holding 12.5, rather than staying at 65536.
    EXPECT_EQ(book.LastRow(1), 4);
}

TEST(Workbook, AddressOutsideTheSheetRaisesAndChangesNothing) {
    Workbook book;
    book.SetTextAt(1, 1, 1, QStringLiteral("kept"));
    // Modified is reset before the failing calls, so its later check sees only what they did.
    book.SetModified(false);
    QSignalSpy changes(&book, &Workbook::cellChanged);
    const struct {
        int row, col;
    } outside[] = {{0, 1}, {1, 0}, {65537, 1}, {1, 257}, {-1, -1}, {2147483647, 1}};
    for (const auto& cell : outside) {
        EXPECT_THROW(book.SetTextAt(1, cell.row, cell.col, QStringLiteral("x")), GridError)
            << cell.row << "," << cell.col;
        EXPECT_THROW((void)book.TextAt(1, cell.row, cell.col), GridError);
        EXPECT_THROW((void)book.EntryAt(1, cell.row, cell.col), GridError);
    }
    EXPECT_THROW(book.SetHeadingAt(1, 257, QStringLiteral("x")), GridError);
    EXPECT_THROW(book.SetWidthAt(1, 0, 3450), GridError);
    // Sheets count from 1 and a new book has only sheet 1, so both 2 and 0 are out of range.
    EXPECT_THROW(book.SetTextAt(2, 1, 1, QStringLiteral("x")), GridError) << "no sheet 2";
    EXPECT_THROW((void)book.TextAt(0, 1, 1), GridError);
    EXPECT_EQ(changes.count(), 0);
    EXPECT_FALSE(book.Modified());
    EXPECT_EQ(book.TextAt(1, 1, 1), QStringLiteral("kept"));
    EXPECT_EQ(book.LastRow(1), 1);
}

TEST(Workbook, ModifiedFollowsContentChanges) {
    Workbook book;
    EXPECT_FALSE(book.Modified());
    book.SetHeadingAt(1, 1, QStringLiteral("Info"));
    book.SetWidthAt(1, 5, 3450);
    book.set_SheetName(1, QStringLiteral("DayTime"));
    // Heading, width and sheet name are layout and leave Modified false.
    EXPECT_FALSE(book.Modified()) << "layout is not content";
    book.SetTextAt(1, 1, 1, QStringLiteral("a"));
    EXPECT_TRUE(book.Modified());
    book.SetModified(false);
    // A clear also counts as content, so it sets Modified again after the reset.
    book.ClearAt(1, 1, 1, book.MaxRow(), book.MaxCol());
    EXPECT_TRUE(book.Modified());
    EXPECT_EQ(book.TextAt(1, 1, 1), QString());
}

TEST(Workbook, SheetsInsertAndDelete) {
    Workbook book;
    ASSERT_EQ(book.NumSheets(), 1);
    book.set_SheetName(1, QStringLiteral("First"));
    book.InsertSheets(2, 1);
    book.InsertSheets(3, 2);
    ASSERT_EQ(book.NumSheets(), 4);
    book.SetTextAt(3, 1, 1, QStringLiteral("on three"));
    // A sheet inserted at 2 moves the later ones back one place.
    book.InsertSheets(2, 1);
    EXPECT_EQ(book.TextAt(4, 1, 1), QStringLiteral("on three"));
    EXPECT_EQ(book.TextAt(3, 1, 1), QString());
    EXPECT_EQ(book.SheetName(1), QStringLiteral("First"));
    // After the insert there are 5 sheets, so this deletes 5 - 2 = 3 sheets from sheet 3 on and
    // leaves 2.
    book.DeleteSheets(3, book.NumSheets() - 2);
    EXPECT_EQ(book.NumSheets(), 2);
    EXPECT_THROW(book.DeleteSheets(1, 2), GridError) << "a workbook keeps one sheet";
}

TEST(Workbook, CellAndColumnOperationsAddressTheirSheetAlone) {
    Workbook book;
    book.InsertSheets(2, 1);
    QSignalSpy headings(&book, &Workbook::headingChanged);
    book.SetTextAt(2, 1, 1, QStringLiteral("two"));
    book.SetHeadingAt(2, 5, QStringLiteral("Time"));
    book.SetWidthAt(2, 5, 3450);
    EXPECT_EQ(book.TextAt(1, 1, 1), QString());
    // A heading never set shows the column letters, here E for column 5.
    EXPECT_EQ(book.HeadingAt(1, 5), QStringLiteral("E"));
    EXPECT_EQ(book.WidthAt(1, 5), Workbook::kDefaultColWidth);
    ASSERT_EQ(headings.count(), 1);
    // The signal's first argument is the sheet whose heading changed.
    EXPECT_EQ(headings.at(0).at(0).toInt(), 2);
    EXPECT_EQ(book.TextAt(2, 1, 1), QStringLiteral("two"));
    EXPECT_EQ(book.HeadingAt(2, 5), QStringLiteral("Time"));
    EXPECT_EQ(book.WidthAt(2, 5), 3450);
}

TEST(Workbook, ColumnLetters) {
    const struct {
        int col;
        const char* letters;
    } cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {256, "IV"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Workbook::ColumnLetters(c.col), QLatin1String(c.letters)) << c.col;
    }
}

TEST(Workbook, PartialClearKeepsTheRest) {
    Workbook book;
    for (int row = 1; row <= 3; ++row) {
        for (int col = 1; col <= 3; ++col) {
            book.SetTextAt(1, row, col, QStringLiteral("%1%2").arg(row).arg(col));
        }
    }
    // The arguments are sheet, top row, left column, bottom row, right column; the block is
    // inclusive, so 21 and 13 lie outside it.
    book.ClearAt(1, 2, 2, 3, 3);
    EXPECT_EQ(book.TextAt(1, 2, 1), QStringLiteral("21"));
    EXPECT_EQ(book.TextAt(1, 2, 2), QString());
    EXPECT_EQ(book.TextAt(1, 3, 3), QString());
    EXPECT_EQ(book.TextAt(1, 1, 3), QStringLiteral("13"));
}

using SheetCells = std::vector<std::tuple<int, int, int, QString>>;  // sheet, row, col, entry

// Lists the snapshot's cells in their stored order with 1-based sheet numbers, so equality with
// InBook also checks that order.
SheetCells InSnapshot(const WorkbookData& data) {
    SheetCells cells;
    for (std::size_t sheet = 0; sheet < data.sheets.size(); ++sheet) {
        for (const auto& cell : data.sheets[sheet].cells) {
            cells.emplace_back(static_cast<int>(sheet) + 1, cell.row, cell.col,
                               cell.text.toString());
        }
    }
    return cells;
}

// Walks each sheet row by row and column by column up to LastRow and LastCol and skips empty
// entries. The snapshot must list its cells in this same order to compare equal.
SheetCells InBook(const Workbook& book) {
    SheetCells cells;
    for (int sheet = 1; sheet <= book.NumSheets(); ++sheet) {
        for (int row = 1; row <= book.LastRow(sheet); ++row) {
            for (int col = 1; col <= book.LastCol(sheet); ++col) {
                const QString entry = book.EntryAt(sheet, row, col);
                if (!entry.isEmpty()) {
                    cells.emplace_back(sheet, row, col, entry);
                }
            }
        }
    }
    return cells;
}

// A snapshot gives the cells kept from the last one and copies only the rows changed
// since: after every kind of change it must still be the workbook as it stands, and a
// snapshot still held (a save in progress) must keep what it had.
TEST(Workbook, EverySnapshotIsTheWorkbookAsItStands) {
    Workbook book;
    book.InsertSheets(2, 1);
    // Puts one cell per row in column 1 + row % 3; row 10 lands in column 2, the cell a later step
    // empties.
    const auto fill = [&book](int sheet, int from, int to) {
        for (int row = from; row <= to; ++row) {
            book.SetTextAt(sheet, row, 1 + row % 3, QStringLiteral("%1:%2").arg(sheet).arg(row));
        }
    };
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"rows filled",
         [&] {
             fill(1, 1, 400);
             fill(2, 1, 50);
         }},
        {"rows added at the bottom", [&] { fill(1, 401, 420); }},
        {"a row in the middle changed", [&] { book.SetTextAt(1, 150, 7, QStringLiteral("x")); }},
        {"a cell emptied", [&] { book.SetTextAt(1, 10, 2, QString()); }},
        {"a long text above the rest", [&] { book.SetTextAt(2, 2, 9, QString(20000, u'l')); }},
        {"nothing changed", [] {}},
        {"part of a sheet cleared",
         [&] {
             book.ClearAt(1, 100, 1, 120, 3);
         }},
        {"the long text replaced", [&] { book.SetTextAt(2, 2, 9, QStringLiteral("short")); }},
        {"a sheet inserted before",
         [&] {
             book.InsertSheets(1, 1);
             fill(1, 1, 30);
         }},
        {"a whole sheet cleared",
         [&] {
             book.ClearAt(2, 1, 1, book.MaxRow(), book.MaxCol());
             fill(2, 5, 8);
         }},
        {"a sheet deleted", [&] { book.DeleteSheets(1, 1); }},
        {"replaced by a file's content",
         [&] {
             WorkbookData data;
             // The cells are given out of order; the comparison expects the book to hold them
             // sorted.
             data.sheets.push_back({QStringLiteral("Read"), {{3, 2, u"b"}, {1, 1, u"a"}}, {}});
             book.Replace(data);
             fill(1, 2, 6);
         }},
    };
    WorkbookData held;
    SheetCells heldCells;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const WorkbookData snapshot = book.Snapshot();
        EXPECT_EQ(InSnapshot(snapshot), InBook(book));
        // The snapshot from the step before must still hold what the book held then, whatever this
        // step changed.
        EXPECT_EQ(InSnapshot(held), heldCells) << "a held snapshot keeps its cells";
        held = snapshot;
        heldCells = InBook(book);
    }
}

}  // namespace
}  // namespace harvel
