/*
 * Tests PlaceImpulse, which writes each impulse as a five-field row of the log sheet and as a time
 * in its channel's column of the pairing sheet, together with TableTimeText, WriteColumnHeaders
 * and ImpulseFits. Times are ints in ten-thousandths of a second, so 360000000 shows as
 * 10:00:00.0000. Each placement reads and advances one TableState: LastDetectionRow is the next
 * log row, DayTimeRow the pairing row in use, and CorrespondingTimeLast the latest time of each
 * corresponding time. As the cases show, an impulse joins DayTimeRow while it is inside its
 * corresponding time's window and its cell is empty, and moves down otherwise.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "device/Impulse.h"
#include "race/ImpulsePlacement.h"
#include "support/BackupLines.h"
#include "workbook/Workbook.h"

namespace harvel {
namespace {

using test::TimeOf;

// Separators are given as time separator, then decimal separator, so times read 10:00:00.0000.
const Separators kColonPoint{':', '.'};

// The two-sheet workbook as start-up leaves it, with the default table state.
class Placement : public ::testing::Test {
protected:
    // Every test needs the pairing and log sheets in place before anything is placed.
    void SetUp() override { book.InsertSheets(2, 1); }
    // Builds an impulse with info ' ' and mode 'M'; these, the number, the channel and the
    // formatted time are what the five log columns show.
    void Place(int channel, int time, int number = 7) {
        PlaceImpulse(book, state, Impulse{' ', number, channel, 'M', time, {}}, kColonPoint);
    }
    QString Pairing(int row, int col) const { return book.TextAt(kPairingSheet, row, col); }
    QString Log(int row, int col) const { return book.TextAt(kLogSheet, row, col); }

    // The book and state live through every Place of one test, so each placement sees the rows and
    // last times the one before left.
    Workbook book;
    TableState state;
};

TEST_F(Placement, FirstImpulseStartsAllClocks) {
    // Channel 3 lands in pairing column 4, one past its channel number under the default columns.
    Place(3, 360000000, 42);
    EXPECT_EQ(Log(1, 1), QStringLiteral(" "));
    EXPECT_EQ(Log(1, 2), QStringLiteral("42"));
    EXPECT_EQ(Log(1, 3), QStringLiteral("3"));
    EXPECT_EQ(Log(1, 4), QStringLiteral("M"));
    EXPECT_EQ(Log(1, 5), QStringLiteral("10:00:00.0000"));
    EXPECT_EQ(Pairing(1, 4), QStringLiteral("10:00:00.0000"));
    // The first impulse sets the last time of every corresponding time, not only channel 3's, so
    // any next impulse is judged against it by window.
    for (const int last : state.CorrespondingTimeLast) {
        EXPECT_EQ(last, 360000000);
    }
    // One log row is written, so the next goes to row 2; the pairing row stays at 1 for later
    // impulses to join.
    EXPECT_EQ(state.LastDetectionRow, 2);
    EXPECT_EQ(state.DayTimeRow, 1);
}

// Columns an opened file brought narrower than a time are widened where a time lands;
// wider and hidden columns, and columns with no time, keep their widths.
TEST_F(Placement, ATimeNeverLandsInAColumnTooNarrowForIt) {
    struct Case {
        int width;
        int expected;
    };
    // Widths cover a default column and a narrow 1000, both widened to kTableColumnWidth, a wide
    // 5000 that is kept, and 0, a hidden column that stays hidden. One book serves every case, so
    // each placement lands lower but always in pairing column 4 and log column 5.
    for (const Case& test : {Case{Workbook::kDefaultColWidth, kTableColumnWidth},
                             Case{1000, kTableColumnWidth}, Case{5000, 5000}, Case{0, 0}}) {
        SCOPED_TRACE(test.width);
        for (const int sheet : {kPairingSheet, kLogSheet}) {
            for (int col = 1; col <= 6; ++col) {
                book.SetWidthAt(sheet, col, test.width);
            }
        }
        Place(3, TimeOf(10, 0, 0, 0));
        EXPECT_EQ(book.WidthAt(kPairingSheet, 4), test.expected);
        EXPECT_EQ(book.WidthAt(kLogSheet, 5), test.expected);
        // Pairing column 3 and log column 2 get no time from this impulse, so they keep the width
        // set above.
        EXPECT_EQ(book.WidthAt(kPairingSheet, 3), test.width);
        EXPECT_EQ(book.WidthAt(kLogSheet, 2), test.width);
    }
}

TEST_F(Placement, WindowAndFilledCellDecideTheRow) {
    // Starts at 10:00:00 in pairing row 1, column 4, and sets every last time to it.
    Place(3, TimeOf(10, 0, 0, 0));
    Place(1, TimeOf(10, 0, 0, 500));  // within 1000: same row, empty cell
    EXPECT_EQ(Pairing(1, 2), QStringLiteral("10:00:00.0500"));
    Place(3, TimeOf(10, 0, 0, 800));  // within the window, but its cell is filled
    EXPECT_EQ(Pairing(2, 4), QStringLiteral("10:00:00.0800"));
    // Channel 3's cell in row 1 is taken, so the row moves to 2 even inside the window, and its
    // last time becomes 10:00:00.0800.
    EXPECT_EQ(state.DayTimeRow, 2);
    EXPECT_EQ(state.CorrespondingTimeLast[3], TimeOf(10, 0, 0, 800));
    // Three impulses wrote three log rows, so the next log row is 4.
    EXPECT_EQ(state.LastDetectionRow, 4);
}

TEST_F(Placement, ExactlyOneWindowStaysOneTickMoreOpensARow) {
    const struct {
        int offset;
        int expectedRow;
    } cases[] = {{1000, 1}, {1001, 2}, {-5000, 1}};
    for (const auto& c : cases) {
        // A fresh book and state per case keep the cases from sharing rows.
        Workbook fresh;
        fresh.InsertSheets(2, 1);
        TableState s;
        PlaceImpulse(fresh, s, Impulse{' ', 1, 0, ' ', TimeOf(10, 0, 0, 0), {}}, kColonPoint);
        PlaceImpulse(fresh, s, Impulse{' ', 2, 1, ' ', TimeOf(10, 0, 0, 0) + c.offset, {}},
                     kColonPoint);
        // Channel 1 has its own corresponding time 1, started by the first impulse.
        EXPECT_EQ(s.DayTimeRow, c.expectedRow) << "offset " << c.offset;
        EXPECT_FALSE(fresh.TextAt(kPairingSheet, c.expectedRow, 2).isEmpty()) << c.offset;
    }
}

// Night and 24-hour races: an impulse after midnight follows one before it by the time
// across 00:00; it is not taken for one twenty-four hours older. A step back of less than
// twelve hours is still an older impulse.
TEST_F(Placement, PairingWrapsAtMidnight) {
    // From 23:59:58 to 00:00:30 is 32 s forward across midnight, past the 1000-tick window, so row
    // 2; from 23:59:59.9700 to 00:00:00.0500 is 800 ticks forward, inside it, so row 1; steps of
    // one and eleven hours back stay on row 1 as older impulses.
    const struct {
        const char* name;
        int first;
        int second;
        int expectedRow;
    } cases[] = {
        {"half a minute after midnight opens a row", TimeOf(23, 59, 58, 0), TimeOf(0, 0, 30, 0), 2},
        {"within the window across midnight stays", TimeOf(23, 59, 59, 9700), TimeOf(0, 0, 0, 500),
         1},
        {"an hour back the same day stays", TimeOf(10, 0, 0, 0), TimeOf(9, 0, 0, 0), 1},
        {"eleven hours back the same day stays", TimeOf(22, 0, 0, 0), TimeOf(11, 0, 0, 0), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Workbook fresh;
        fresh.InsertSheets(2, 1);
        TableState s;
        PlaceImpulse(fresh, s, Impulse{' ', 1, 0, ' ', c.first, {}}, kColonPoint);
        PlaceImpulse(fresh, s, Impulse{' ', 2, 1, ' ', c.second, {}}, kColonPoint);
        EXPECT_EQ(s.DayTimeRow, c.expectedRow);
        EXPECT_FALSE(fresh.TextAt(kPairingSheet, c.expectedRow, 2).isEmpty());
    }
}

TEST_F(Placement, WindowExceededAndCellFilledLandsTwoRowsDown) {
    // The typed cell sits where the second impulse would go when it opens a row.
    book.SetTextAt(kPairingSheet, 2, 2, QStringLiteral("typed by hand"));
    Place(0, TimeOf(10, 0, 0, 0));
    // Channel 1 comes 5 s after its last time, past the window, so it needs a new row; row 2's
    // cell is filled, so it goes to row 3 and the typed text is left as it is.
    Place(1, TimeOf(10, 0, 5, 0));
    EXPECT_EQ(state.DayTimeRow, 3);
    EXPECT_EQ(Pairing(3, 2), QStringLiteral("10:00:05.0000"));
    EXPECT_EQ(Pairing(2, 2), QStringLiteral("typed by hand"));
}

TEST_F(Placement, SharedColumnMovesTheSecondImpulseDown) {
    // Channel 1 is given column 1, which channel 0 uses by default.
    state.ChannelColumn[1] = 1;
    Place(0, TimeOf(10, 0, 0, 0));
    // Inside the window, but the shared cell in row 1 is filled, so the time goes to row 2.
    Place(1, TimeOf(10, 0, 0, 10));
    EXPECT_EQ(Pairing(1, 1), QStringLiteral("10:00:00.0000"));
    EXPECT_EQ(Pairing(2, 1), QStringLiteral("10:00:00.0010"));
}

TEST_F(Placement, SharedCorrespondingTimePairsStartAndFinish) {
    // Channels 0 and 1 on one corresponding time with a 10 s window: pairs share rows.
    state.ChannelCorrespondingTime[1] = 0;
    state.CorrespondingTimeWindow[0] = 100000;
    Place(0, TimeOf(10, 0, 0, 0));
    Place(1, TimeOf(10, 0, 3, 0));
    // 20 s is past the 10 s window from both earlier times, so a new row opens; channel 1 at 25 s
    // is 5 s inside it and joins row 2.
    Place(0, TimeOf(10, 0, 20, 0));
    Place(1, TimeOf(10, 0, 25, 0));
    EXPECT_EQ(Pairing(1, 1), QStringLiteral("10:00:00.0000"));
    EXPECT_EQ(Pairing(1, 2), QStringLiteral("10:00:03.0000"));
    EXPECT_EQ(Pairing(2, 1), QStringLiteral("10:00:20.0000"));
    EXPECT_EQ(Pairing(2, 2), QStringLiteral("10:00:25.0000"));
}

TEST_F(Placement, StoredValuesOutsideTheirRangesUseTheChannelDefaults) {
    // Columns 0 and 300 lie outside the sheet and corresponding times 10 and -1 out of range, so
    // channels 2 and 3 fall back to columns 3 and 4 and their own corresponding times.
    state.ChannelColumn[2] = 0;
    state.ChannelColumn[3] = 300;
    state.ChannelCorrespondingTime[2] = 10;
    state.ChannelCorrespondingTime[3] = -1;
    Place(2, TimeOf(10, 0, 0, 0));
    // Channel 3's own corresponding time was set by the first impulse; 100 ticks later is inside
    // its window and column 4 is empty, so it joins row 1.
    Place(3, TimeOf(10, 0, 0, 100));
    EXPECT_EQ(Pairing(1, 3), QStringLiteral("10:00:00.0000"));
    EXPECT_EQ(Pairing(1, 4), QStringLiteral("10:00:00.0100"));
    // A column above 26 but inside the sheet is a valid choice and is kept.
    state.ChannelColumn[4] = 30;
    Place(4, TimeOf(10, 0, 0, 200));
    EXPECT_EQ(Pairing(1, 30), QStringLiteral("10:00:00.0200"));
}

TEST_F(Placement, ExtremeSerialTimesNeverOverflowTheDifference) {
    // The lowest and highest int times are further apart than any int holds; the second still
    // opens row 2, so their difference is taken without overflow.
    Place(0, -2147483647 - 1);
    Place(0, 2147483647);
    EXPECT_EQ(state.DayTimeRow, 2);
    // -2147483648 ticks is 214748.3648 s, that is 59 h 39 min 8.3648 s: hours run past 24 and the
    // sign leads.
    EXPECT_EQ(Log(1, 5), QStringLiteral("-59:39:08.3648"));
}

TEST_F(Placement, FullLogSheetRaisesAndChangesNothing) {
    // With the log's last row as the next one, the first impulse still fits and takes it.
    state.LastDetectionRow = book.MaxRow();
    Place(0, TimeOf(10, 0, 0, 0));
    EXPECT_EQ(state.LastDetectionRow, book.MaxRow() + 1);
    const int pairingRow = state.DayTimeRow;
    // Clearing the flag lets any write by the failing placement show through Modified.
    book.SetModified(false);
    // No log row is left, so the placement throws before writing to either sheet or changing the
    // state.
    EXPECT_THROW(Place(1, TimeOf(10, 0, 1, 0)), GridError);
    EXPECT_EQ(state.LastDetectionRow, book.MaxRow() + 1);
    EXPECT_EQ(state.DayTimeRow, pairingRow);
    EXPECT_FALSE(book.Modified()) << "no cell was written";
    EXPECT_EQ(book.LastRow(kPairingSheet), 1);
}

TEST_F(Placement, FullPairingSheetRaisesAtItsLastRow) {
    // The pairing row starts at the sheet's last row, which the first impulse takes.
    state.DayTimeRow = book.MaxRow();
    Place(0, TimeOf(10, 0, 0, 0));
    EXPECT_EQ(Pairing(book.MaxRow(), 1), QStringLiteral("10:00:00.0000"));
    EXPECT_THROW(Place(0, TimeOf(10, 0, 0, 10)), GridError);  // cell filled: next row
    // The pairing row stays at the last one, while the log row of the impulse that failed has
    // already been written.
    EXPECT_EQ(state.DayTimeRow, book.MaxRow());
    EXPECT_EQ(Log(2, 5), QStringLiteral("10:00:00.0010")) << "the log row is kept";
}

// Placing writes cells of both sheets and tells the views of those cells alone (a told
// change of sheets rebuilds the grid's tabs); a full sheet's error tells of nothing.
TEST_F(Placement, PlacingTellsViewsOfItsCellsAlone) {
    // The spies count every signal a placement sends.
    QSignalSpy cells(&book, &Workbook::cellChanged);
    QSignalSpy sheets(&book, &Workbook::sheetsChanged);
    QSignalSpy replaced(&book, &Workbook::sheetsReplaced);
    Place(2, TimeOf(10, 0, 2, 0));
    // Five log cells are told first, then the one pairing cell: six in all.
    ASSERT_EQ(cells.count(), 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cells.at(i).at(0).toInt(), kLogSheet);
    }
    EXPECT_EQ(cells.at(5).at(0).toInt(), kPairingSheet);
    cells.clear();
    // A log sheet already past its last row makes the next placement throw.
    state.LastDetectionRow = book.MaxRow() + 1;
    EXPECT_THROW(Place(0, TimeOf(10, 0, 5, 0)), GridError);
    EXPECT_EQ(cells.count(), 0);
    EXPECT_EQ(sheets.count() + replaced.count(), 0);
}

// Units above seconds show only when they are not zero, and those after the first are padded, so
// 61.2345 s reads 1:01.2345; decimals above 4 still give 4, fewer decimals cut digits without
// rounding (9.9999 with 2 gives 9.99), and hours run past 24.
TEST(TableTimeText, Cases) {
    const struct {
        int time;
        int decimals;
        const char* expected;
    } cases[] = {
        {5, 4, "0.0005"},
        {TimeOf(0, 0, 12, 3456), 4, "12.3456"},
        {TimeOf(0, 1, 1, 2345), 4, "1:01.2345"},
        {TimeOf(12, 30, 12, 3456), 4, "12:30:12.3456"},
        {36000000, 4, "1:00:00.0000"},
        {-TimeOf(0, 1, 1, 2345), 4, "-1:01.2345"},
        {0, 4, "0.0000"},
        {0, 1, "0.0"},
        {0, 0, "0"},
        {0, 7, "0.0000"},
        {864000000 - 1, 4, "23:59:59.9999"},
        {25 * 36000000, 4, "25:00:00.0000"},
        {TimeOf(0, 0, 9, 9999), 2, "9.99"},
        {TimeOf(0, 0, 5, 1234), 0, "5"},
        {TimeOf(0, 0, 5, 1234), 9, "5.1234"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TableTimeText(c.time, c.decimals, kColonPoint), QLatin1String(c.expected))
            << c.time << " with " << c.decimals;
    }
    // The system's separators, except the literal point of a zero time.
    EXPECT_EQ(TableTimeText(TimeOf(1, 2, 3, 4567), 4, Separators{'.', ','}),
              QStringLiteral("1.02.03,4567"));
    EXPECT_EQ(TableTimeText(0, 4, Separators{'.', ','}), QStringLiteral("0.0000"));
}

TEST(ColumnHeaders, ChannelsLabelTheirColumns) {
    Workbook book;
    book.InsertSheets(2, 1);
    TableState state;
    // Channels 0 and 1 both take column 1, column 2 has no channel, and channel 9 sits at column
    // 40, past the letters A to Z.
    state.ChannelColumn = {1, 1, 3, 4, 5, 6, 7, 8, 9, 40};
    WriteColumnHeaders(book, state);
    EXPECT_EQ(book.HeadingAt(1, 1), QStringLiteral("C1")) << "a later channel overwrites";
    // A column with no channel keeps its letter heading.
    EXPECT_EQ(book.HeadingAt(1, 2), QStringLiteral("B"));
    EXPECT_EQ(book.HeadingAt(1, 3), QStringLiteral("C2"));
    EXPECT_EQ(book.HeadingAt(1, 26), QStringLiteral("Z"));
    // A channel's heading reads C followed by its channel number.
    EXPECT_EQ(book.HeadingAt(1, 40), QStringLiteral("C9"));
    const char* const log[] = {"Info", "Number", "Channel", "Type", "Time"};
    // The log sheet's five headings name the fields each log row holds.
    for (int col = 1; col <= 5; ++col) {
        EXPECT_EQ(book.HeadingAt(2, col), QLatin1String(log[col - 1]));
    }
    // Moving channel 9 back: column 40 keeps its "C" heading, as the headings above 26
    // are never rewritten.
    state.ChannelColumn[9] = 10;
    WriteColumnHeaders(book, state);
    EXPECT_EQ(book.HeadingAt(1, 10), QStringLiteral("C9"));
    EXPECT_EQ(book.HeadingAt(1, 40), QStringLiteral("C9"));
}

TEST(TableFit, AnImpulseFitsUntilTheLastRowOfBothSheets) {
    Workbook book;
    book.InsertSheets(2, 1);
    TableState state;
    const Impulse impulse{' ', 1, 0, ' ', 360000000, {}};
    state.LastDetectionRow = Workbook::kMaxRow;
    state.DayTimeRow = Workbook::kMaxRow;
    EXPECT_TRUE(ImpulseFits(book, state, impulse)) << "the last row takes it";
    state.LastDetectionRow = Workbook::kMaxRow + 1;
    EXPECT_FALSE(ImpulseFits(book, state, impulse)) << "the log sheet is full";
    state.LastDetectionRow = 1;
    book.SetTextAt(kPairingSheet, Workbook::kMaxRow, 1, QStringLiteral("x"));
    EXPECT_FALSE(ImpulseFits(book, state, impulse)) << "its cell in the last row is taken";
    // Puts channel 0's corresponding time 10000000 ticks behind the impulse, far past the window.
    state.CorrespondingTimeLast[0] = 350000000;
    // Clearing the last row's cell leaves the window alone to decide.
    book.SetTextAt(kPairingSheet, Workbook::kMaxRow, 1, QString());
    EXPECT_FALSE(ImpulseFits(book, state, impulse)) << "the window opens a row past the last";
    // PairingRowFor gives the row that ImpulseFits checks: here one past the sheet.
    EXPECT_EQ(PairingRowFor(book, state, impulse), Workbook::kMaxRow + 1);
}

}  // namespace
}  // namespace harvel
