/*
 * Builds BIFF byte streams by hand and feeds them to DecodeBiff, checking the decoded sheets, cell
 * texts, widths, notes, versions and thrown XlsError. Small helpers write little-endian words,
 * framed records and cell bodies. Book assembles a BIFF8 workbook: globals, one sheet-list record
 * per sheet whose stream offset is patched once that sheet's position is known, an optional string
 * table split over several pieces, and then the sheets. Book5, OldSheet and Cell2 build the older
 * layouts. Records use 0-based rows and columns, while decoded cells are 1-based; Column flattens
 * one decoded column into (row, text) pairs for comparison. Some tests run Python to produce
 * reference code-page tables or to encrypt a stream.
 */
#include "workbook/BiffReader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "support/Python.h"
#include "workbook/BiffText.h"
#include "workbook/XlsAnswer.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

// Hand-made BIFF8 streams: every record exactly as a test needs it, including the
// damaged ones no writer makes.
QByteArray W(quint32 value) {
    // Keeps only the low 16 bits of the value, written low byte first.
    QByteArray out(2, '\0');
    qToLittleEndian(static_cast<quint16>(value), out.data());
    return out;
}
QByteArray L(quint32 value) {
    QByteArray out(4, '\0');
    qToLittleEndian(value, out.data());
    return out;
}
// Copies the double's bit pattern unchanged into an integer so it can be written as eight
// little-endian bytes.
QByteArray D(double value) {
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray out(8, '\0');
    qToLittleEndian(bits, out.data());
    return out;
}
// Writes each QChar as two bytes. A character beyond the BMP is already a surrogate pair in
// QString, so it becomes four bytes.
QByteArray Utf16(const QString& text) {
    QByteArray out;
    for (const QChar ch : text) {
        out += W(ch.unicode());
    }
    return out;
}
// A string with a 16-bit length: 8-bit characters, or UTF-16 when `wide`.
QByteArray Str(const QString& text, bool wide = false) {
    // The length counts characters, not bytes, and is followed by a flag byte of 0 or 1. For
    // example, Str("ab") is 02 00 00 'a' 'b'.
    return W(static_cast<quint32>(text.size())) + (wide ? '\1' : '\0') +
           (wide ? Utf16(text) : text.toLatin1());
}

// One record: its 16-bit type and its body. Raw adds the 4-byte header of type and body length.
struct Rec {
    quint16 type;
    QByteArray body;
};

QByteArray Raw(const Rec& rec) {
    return W(rec.type) + W(static_cast<quint32>(rec.body.size())) + rec.body;
}

// Row, column and XF index are each 16-bit and 0-based, followed by the rest of the cell body.
Rec Cell(quint16 type, int row, int col, int xf, const QByteArray& rest) {
    return {type, W(row) + W(col) + W(xf) + rest};
}
Rec Number(int row, int col, double value, int xf = 0) {
    return Cell(0x0203, row, col, xf, D(value));
}
Rec LabelSst(int row, int col, quint32 index) {
    return Cell(0x00FD, row, col, 0, L(index));
}
Rec Formula(int row, int col, const QByteArray& result, int xf = 0) {
    // Eight zero bytes follow the 8-byte result field.
    return Cell(0x0006, row, col, xf, result + W(0) + L(0) + W(0));
}
// An 8-byte formula result whose first byte is a kind and third byte a value, ending in 0xFFFF. In
// these tests, kind 0 means the text follows in a STRING record, 1 a boolean, 2 an error code, and
// 3 an empty text that shows nothing.
QByteArray Special(int type, int value) {
    return QByteArray(1, static_cast<char>(type)) + '\0' + static_cast<char>(value) +
           QByteArray(3, '\0') + W(0xFFFF);
}

// The type word that Book and the older builders put in each sheet's opening record.
constexpr quint16 kWorksheet = 0x10;

// A workbook stream: globals (then one BOUNDSHEET per sheet and the string table, split
// as given, the first piece being the SST record), then the sheets.
QByteArray Book(const std::vector<Rec>& globals, const std::vector<std::vector<Rec>>& sheets,
                const std::vector<QByteArray>& sst = {}) {
    // The globals open with the same record type as each sheet, but with a different type word.
    QByteArray out = Raw({0x0809, W(0x0600) + W(0x0005) + L(0) + L(0)});
    for (const Rec& rec : globals) {
        out += Raw(rec);
    }
    std::vector<qsizetype> offsets;
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        // out.size() + 4 is where this sheet-list record's 32-bit offset field will sit, just past
        // the 4-byte header. It is written as 0 here and patched once the sheet's start is known.
        offsets.push_back(out.size() + 4);
        const QByteArray name = QStringLiteral("Sheet%1").arg(s + 1).toLatin1();
        // Offset placeholder, two bytes, a one-byte name length, a zero flag for 8-bit characters,
        // and then the name Sheet1, Sheet2 and so on.
        out += Raw({0x0085, L(0) + '\0' + '\0' + static_cast<char>(name.size()) + '\0' + name});
    }
    for (std::size_t i = 0; i < sst.size(); ++i) {
        // The first piece goes in the string-table record and each later piece in a continuation
        // record, so a test can cut a string at any byte it likes.
        out += Raw({static_cast<quint16>(i == 0 ? 0x00FC : 0x003C), sst[i]});
    }
    out += Raw({0x000A, {}});
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        // Each sheet-list record now points at the first byte of its sheet's opening record.
        qToLittleEndian(static_cast<quint32>(out.size()), out.data() + offsets[s]);
        out += Raw({0x0809, W(0x0600) + W(kWorksheet) + L(0) + L(0)});
        for (const Rec& rec : sheets[s]) {
            out += Raw(rec);
        }
        out += Raw({0x000A, {}});
    }
    return out;
}

// Returns one decoded column in the reader's cell order, with each row as stored (1-based).
std::vector<std::pair<int, QString>> Column(const SheetData& sheet, int col) {
    std::vector<std::pair<int, QString>> out;
    for (const auto& cell : sheet.cells) {
        if (cell.col == col) {
            out.emplace_back(cell.row, cell.text.toString());
        }
    }
    return out;
}

// The string table is cut at every awkward place. A piece that continues a string's characters
// starts with its own flag byte saying whether the rest is 8-bit or UTF-16. A piece that starts
// inside a header or inside the run and phonetic bytes has no such byte.
TEST(BiffReader, StringTableContinuesAtAnySplit) {
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The table opens with two counts of 5. String 1 declares 7 characters: "abc" as 8-bit in the
    // first piece and four UTF-16 characters in the next, giving 3 + 4 = 7.
    const std::vector<QByteArray> sst = {
        // 1: eight-bit "abc", continued as UTF-16 "déf\u263a" (the flag changes at the seam)
        L(5) + L(5) + W(7) + '\0' + "abc",
        QByteArray(1, '\1') + Utf16(QStringLiteral("déf\u263a")) +
            // 2: a header cut between its length and its flags
            W(2),
        QByteArray(1, '\0') + "xy" +
            // 3: rich text with two runs and 3 bytes of phonetic data, cut inside the runs
            W(2) + '\x0C' + W(2) + L(3) + "rt" + QByteArray(5, '\x7F'),
        QByteArray(3, '\x7F') + QByteArray(3, '\x55') +
            // 4: a surrogate pair cut between its halves
            W(3) + '\1' + Utf16(QStringLiteral("a") + smile.at(0)),
        QByteArray(1, '\1') + Utf16(QString(smile.at(1))) +
            // 5: UTF-16 continued as eight-bit
            W(4) + '\1' + Utf16(QStringLiteral("\u0100b")),
        QByteArray(1, '\0') + "cd",
    };
    // The five cells sit in record column 0, rows 0 to 4, so they come out as column 1, rows 1 to
    // 5.
    const WorkbookData book =
        DecodeBiff(Book({},
                        {{LabelSst(0, 0, 0), LabelSst(1, 0, 1), LabelSst(2, 0, 2),
                          LabelSst(3, 0, 3), LabelSst(4, 0, 4)}},
                        sst));
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(Column(book.sheets[0], 1),
              (std::vector<std::pair<int, QString>>{{1, QStringLiteral("abcdéf\u263a")},
                                                    {2, QStringLiteral("xy")},
                                                    {3, QStringLiteral("rt")},
                                                    {4, QStringLiteral("a") + smile},
                                                    {5, QStringLiteral("\u0100bcd")}}));
}

// Numbers show as dates (yyyy-mm-dd), times (h:mm:ss.0000) or general numbers, whatever the format
// code says beyond that. For example, format 167 still gives plain 1234.5, and mm:ss gives
// 0:00:30.0000.
TEST(BiffReader, EachCellShowsWhatASpreadsheetShows) {
    // XF n uses the format in the table; 164+ are FORMAT records of the file.
    const std::vector<std::pair<int, QString>> formats = {
        {0, {}},
        {14, {}},
        {164, QStringLiteral("h:mm:ss.0000")},
        {165, QStringLiteral("[h]:mm:ss")},
        {22, {}},
        {166, QStringLiteral("0.00\" days\"")},
        {167, QStringLiteral("[Red]#,##0.00;\\-#,##0.00")},
        {168, QStringLiteral("yyyy-mm-dd")},
        {169, QStringLiteral("mm:ss")},
        {46, {}},
    };
    // A FORMAT record is written only for codes the file defines itself, numbered 164 and up.
    // Entries with an empty code rely on the reader's built-in numbers.
    std::vector<Rec> globals;
    for (const auto& [index, code] : formats) {
        if (!code.isEmpty()) {
            globals.push_back({0x041E, W(index) + Str(code)});
        }
    }
    // One XF per table entry, in table order, so XF i uses formats[i].first. Every case's last
    // argument is an index into this table.
    for (const auto& [index, code] : formats) {
        globals.push_back({0x00E0, W(0) + W(index) + QByteArray(16, '\0')});
    }
    // 10:15:30.1234 as a fraction of a day: 36930.1234 seconds out of 86400.
    const double time = (10 * 3600 + 15 * 60 + 30.1234) / 86400;
    const struct {
        Rec rec;
        const char* shows;
    } cases[] = {
        {Number(0, 0, 0.1 + 0.2), "0.3"},
        {Number(1, 0, 1.0 / 3), "0.333333333333333"},
        {Number(2, 0, 123456789012345), "123456789012345"},
        {Number(3, 0, -1e-7), "-0.0000001"},
        {Number(4, 0, 2.5e-10), "2.5E-10"},
        {Number(5, 0, 1e20), "1E+20"},
        {Number(6, 0, -0.0), "0"},
        {Cell(0x027E, 7, 0, 0, L((1234u << 2) | 3)), "12.34"},  // RK integer / 100
        {Cell(0x027E, 8, 0, 0, L((static_cast<quint32>(-7) << 2) | 2)), "-7"},
        {Cell(0x027E, 9, 0, 0, L(0x400A0000)), "3.25"},  // RK top of a double
        {Number(10, 0, 45351, 1), "2024-02-29"},
        {Number(11, 0, time, 2), "10:15:30.1234"},
        {Number(12, 0, 9.0 / 24, 2), "9:00:00.0000"},
        {Number(13, 0, 1.5, 3), "36:00:00.0000"},
        {Number(14, 0, 45351 + time, 4), "2024-02-29 10:15:30.1234"},
        {Number(15, 0, 3.25, 5), "3.25"},
        {Number(16, 0, 1234.5, 6), "1234.5"},
        {Number(17, 0, 45351.75, 7), "2024-02-29"},
        {Number(18, 0, 0.5 / 1440, 8), "0:00:30.0000"},
        {Number(19, 0, 60, 1), "1900-02-28"},
        {Number(20, 0, -1, 1), "-1"},
        {Cell(0x0204, 21, 0, 0, Str(QStringLiteral("label"))), "label"},
        {Cell(0x00D6, 22, 0, 0, Str(QStringLiteral("rich"), true) + W(1) + L(0)), "rich"},
        {Cell(0x0205, 23, 0, 0, QByteArray("\1\0", 2)), "TRUE"},
        {Cell(0x0205, 24, 0, 0, QByteArray("\0\0", 2)), "FALSE"},
        {Cell(0x0205, 25, 0, 0, QByteArray("\x07\1", 2)), "#DIV/0!"},
        {Cell(0x0205, 26, 0, 0, QByteArray("\x2A\1", 2)), "#N/A"},
        {Formula(27, 0, D(6)), "6"},
        {Formula(28, 0, Special(1, 1)), "TRUE"},
        {Formula(29, 0, Special(2, 0x1D)), "#NAME?"},
        {Formula(30, 0, D(time), 2), "10:15:30.1234"},
        {Number(31, 0, 1.25, 2), "6:00:00.0000"},   // a time of day shows the day's part
        {Number(32, 0, 1.25, 9), "30:00:00.0000"},  // built-in [h]:mm:ss
    };
    std::vector<Rec> sheet;
    std::vector<std::pair<int, QString>> expected;
    for (const auto& c : cases) {
        sheet.push_back(c.rec);
        // Case i was written at record row i - 1, so it comes out as row i, which equals
        // sheet.size() right after the push.
        expected.emplace_back(static_cast<int>(sheet.size()), QString::fromUtf8(c.shows));
    }
    // A formula's text result in the STRING record after it, itself continued; an empty
    // text result shows nothing.
    sheet.push_back(Formula(33, 0, Special(0, 0)));
    sheet.push_back({0x0207, W(5) + '\0' + "ab"});
    sheet.push_back({0x003C, QByteArray(1, '\1') + Utf16(QStringLiteral("c\u263ad"))});
    expected.emplace_back(34, QStringLiteral("abc\u263ad"));
    sheet.push_back(Formula(34, 0, Special(3, 0)));
    // MULRK: three numbers from column 2, the middle one a date.
    sheet.push_back({0x00BD, W(35) + W(1) + W(0) + L((1u << 2) | 2) + W(1) + L((45351u << 2) | 2) +
                                 W(0) + L((3u << 2) | 2) + W(3)});

    const WorkbookData book = DecodeBiff(Book(globals, {sheet}));
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(Column(book.sheets[0], 1), expected);
    EXPECT_EQ(Column(book.sheets[0], 2), (std::vector<std::pair<int, QString>>{{36, "1"}}));
    EXPECT_EQ(Column(book.sheets[0], 3),
              (std::vector<std::pair<int, QString>>{{36, "2024-02-29"}}));
    EXPECT_EQ(Column(book.sheets[0], 4), (std::vector<std::pair<int, QString>>{{36, "3"}}));
}

// Excel writes the first cell of a shared or array formula as FORMULA, then the formula's
// own record (SHRFMLA, ARRAY or TABLE), then the STRING with the text; any other record
// between them leaves the text to no cell.
TEST(BiffReader, AFormulasTextSurvivesTheFormulaRecordsBeforeItsString) {
    // Each of these three record types may stand between a FORMULA and its STRING without losing
    // the text. The 12 zero bytes are only filler.
    for (const quint16 between : {0x04BC, 0x0221, 0x0236}) {
        SCOPED_TRACE(between);
        const WorkbookData book = DecodeBiff(Book({}, {{Formula(0, 1, Special(0, 0)),
                                                        {between, QByteArray(12, '\0')},
                                                        {0x0207, W(3) + '\0' + "one"}}}));
        EXPECT_EQ(Column(book.sheets[0], 2),
                  (std::vector<std::pair<int, QString>>{{1, QStringLiteral("one")}}));
    }
    // With an ordinary cell between them, the pending formula gets no text and leaves no cell at
    // all, while the number in between is still read.
    const WorkbookData book = DecodeBiff(
        Book({}, {{Formula(0, 1, Special(0, 0)), Number(4, 4, 7), {0x0207, W(3) + '\0' + "one"}}}));
    EXPECT_TRUE(Column(book.sheets[0], 2).empty());
    EXPECT_EQ(Column(book.sheets[0], 5),
              (std::vector<std::pair<int, QString>>{{5, QStringLiteral("7")}}));
}

// A FORMAT record whose text is damaged decides nothing: its number keeps the built-in
// kind, and every cell of the file reads.
TEST(BiffReader, ADamagedFormatKeepsTheBuiltInKind) {
    // Each damaged body is tried alone: a text longer than its record, no flag byte, and too short
    // for a number. XF 0 points at 164 and XF 1 at built-in date 14.
    for (const QByteArray& damaged :
         {W(164) + W(50) + '\0' + "hh:mm",  // the text runs past the record
          W(164) + W(2),                    // no flags byte
          QByteArray(1, '\1')}) {           // not even its number
        SCOPED_TRACE(damaged.toHex().toStdString());
        const std::vector<Rec> globals = {{0x041E, damaged},
                                          {0x00E0, W(0) + W(164) + QByteArray(16, 0)},
                                          {0x00E0, W(0) + W(14) + QByteArray(16, 0)}};
        // With 164 undefined, 1.5 shows as a general number, and 43889 under format 14 is
        // 2020-02-28.
        const WorkbookData book =
            DecodeBiff(Book(globals, {{Number(0, 0, 1.5, 0), Number(1, 0, 43889, 1)}}));
        EXPECT_EQ(Column(book.sheets[0], 1),
                  (std::vector<std::pair<int, QString>>{{1, QStringLiteral("1.5")},
                                                        {2, QStringLiteral("2020-02-28")}}));
    }
}

// A cell beyond the grid's last column is left out and said once per sheet; the rest of
// the file reads, and the note comes through the reader process's answer.
TEST(BiffReader, CellsBeyondTheLastColumnAreLeftOutAndSaid) {
    // Column 255 is the last (IV). Record columns 256, 300 and 400 are dropped, and so is the
    // STRING that belonged to the dropped formula. The note counts 3 cells, because the STRING is
    // not a cell.
    const WorkbookData book = DecodeBiff(Book({}, {{Number(0, 0, 1),
                                                    Number(0, 256, 2),
                                                    Number(3, 300, 3),
                                                    Formula(4, 400, Special(0, 0)),
                                                    {0x0207, W(1) + '\0' + "x"},
                                                    Number(5, 255, 4)},
                                                   {Number(0, 0, 5)}}));
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(Column(book.sheets[0], 1),
              (std::vector<std::pair<int, QString>>{{1, QStringLiteral("1")}}));
    EXPECT_EQ(Column(book.sheets[0], 256),
              (std::vector<std::pair<int, QString>>{{6, QStringLiteral("4")}}));
    EXPECT_EQ(book.sheets[0].cells.size(), 2u);
    // The second sheet has only an in-range cell, so there is one note for the whole book.
    ASSERT_EQ(book.notes.size(), 1u) << "the sheet without such cells says nothing";
    EXPECT_EQ(book.notes[0].Text(),
              QStringLiteral("Sheet1: 3 cells beyond the last column (IV) left out"));
    int type = 0;
    // Encoding for the reader process's answer and decoding again must keep the notes unchanged.
    const WorkbookData back = DecodeWorkbook(EncodeWorkbook(book, kFileTypeExcel97), &type);
    EXPECT_EQ(back.notes, book.notes);
}

// In 1904 mode a serial counts from 1904. The same 43889 that shows as 2020-02-28 above shows here
// as 2024-02-29, which is 45351 in 1900 mode: 43889 + 1462 = 45351.
TEST(BiffReader, DateMode1904CountsFrom1904) {
    const std::vector<Rec> globals = {{0x0022, W(1)}, {0x00E0, W(0) + W(14) + QByteArray(16, 0)}};
    const WorkbookData book = DecodeBiff(Book(globals, {{Number(0, 0, 43889)}}));
    EXPECT_EQ(book.sheets[0].cells[0].text, QStringLiteral("2024-02-29"));
}

TEST(BiffReader, ColumnWidthsAsStoredWithTheSheetDefaultBetween) {
    // A column-width record for columns first to last. The 15 and the zeros are filler the reader
    // does not need for widths.
    const auto colinfo = [](int first, int last, int width) {
        return Rec{0x007D, W(first) + W(last) + W(width) + W(15) + W(0) + W(0)};
    };
    const WorkbookData book =
        DecodeBiff(Book({}, {{colinfo(0, 1, 3000), {0x0099, W(2500)}, colinfo(4, 4, 5000)},
                             {colinfo(254, 1023, 700)},
                             // A default of 300 characters is more than 16 bits of 1/256.
                             {{0x0055, W(300)}, colinfo(1, 1, 100)},
                             {}}));
    ASSERT_EQ(book.sheets.size(), 4u);
    // Columns without a width record take the sheet's default of 2500. The vector ends at the last
    // column described, which is column 5 here.
    EXPECT_EQ(book.sheets[0].widths, (std::vector<int>{3000, 3000, 2500, 2500, 5000}));
    ASSERT_EQ(book.sheets[1].widths.size(), 256u);
    // Column records reaching past column 255 stop at 256 entries. Columns before them with no
    // width of their own get 2304.
    EXPECT_EQ(book.sheets[1].widths[253], 2304);
    EXPECT_EQ(book.sheets[1].widths[255], 700);
    // The default is given in characters: 300 × 256 = 76800 does not fit 16 bits and comes out as
    // 0xFFFF.
    EXPECT_EQ(book.sheets[2].widths, (std::vector<int>{0xFFFF, 100}));
    EXPECT_TRUE(book.sheets[3].widths.empty());
}

// The chart sheet's list entry is not shown. Everything from an embedded chart's opening record to
// its EOF is skipped, including Number(0, 0, 99). Records that carry no text leave no cell, and an
// empty label leaves none either. Of the three numbers at (5, 1), the last one, 4, wins. Cells
// come out by row, then column.
TEST(BiffReader, CellsComeOutInOrderWithTheLastRecordOfACellWinning) {
    const QString lone = QString(QChar(0xD83D)) + u'x';
    const WorkbookData book = DecodeBiff(
        Book({{0x0085, L(0) + '\0' + '\2' + '\5' + '\0' + "Chart"}},  // a chart sheet: not shown
             {{{0x0200, L(0) + L(9) + W(0) + W(3) + W(0)},
               Number(5, 1, 2),
               Number(0, 2, 1),
               {0x0809, W(0x0600) + W(0x20) + L(0) + L(0)},  // an embedded chart: skipped
               Number(0, 0, 99),
               {0x000A, {}},
               Number(5, 1, 3),
               {0x0201, W(0) + W(0) + W(0)},
               {0x00BE, W(1) + W(0) + W(0) + W(0) + W(1)},
               {0x00E5, W(1) + W(0) + W(1) + W(0) + W(1)},
               Cell(0x0204, 0, 1, 0, Str(lone, true)),
               Number(5, 1, 4),
               Cell(0x0204, 2, 0, 0, Str({}))}}));
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, QStringLiteral("Sheet1"));
    std::vector<std::tuple<int, int, QString>> cells;
    for (const auto& cell : book.sheets[0].cells) {
        cells.emplace_back(cell.row, cell.col, cell.text.toString());
    }
    // The lone high surrogate reads as U+FFFD, and the x after it is kept.
    EXPECT_EQ(cells, (std::vector<std::tuple<int, int, QString>>{
                         {1, 2, QStringLiteral("\uFFFDx")}, {1, 3, "1"}, {6, 2, "4"}}));
}

// Every kind of damaged, unsupported or encrypted stream must end in XlsError and nothing else,
// while the undamaged stream decodes.
TEST(BiffReader, DamagedStreamsRaiseXlsErrorOnly) {
    const QByteArray good = Book({}, {{Number(0, 0, 1)}});
    const QByteArray bof = Raw({0x0809, W(0x0600) + W(0x0005) + L(0) + L(0)});
    const QByteArray sheetOnly = Raw({0x0809, W(0x0600) + W(kWorksheet) + L(0) + L(0)});
    ASSERT_NO_THROW((void)DecodeBiff(good));
    const struct {
        const char* name;
        QByteArray stream;
    } cases[] = {
        {"empty", {}},
        {"header cut off", good.left(good.size() - 2)},
        {"record past the end", good.left(good.size() - 2) + W(1)},
        {"globals without EOF", bof + Raw({0x0022, W(0)})},
        {"encrypted", Book({{0x002F, W(1) + L(0)}}, {{}})},
        {"BIFF5 without sheets",
         Raw({0x0809, W(0x0500) + W(0x0005) + L(0) + L(0)}) + Raw({0x000A, {}})},
        {"BIFF7 no other version",
         Raw({0x0809, W(0x0700) + W(0x0005) + L(0) + L(0)}) + Raw({0x000A, {}})},
        {"Excel 2.x sheet without EOF",
         Raw({0x0009, W(2) + W(kWorksheet)}) + Raw({0x0003, QByteArray(15, 0)})},
        {"Excel 2.x label past its record",
         Raw({0x0009, W(2) + W(kWorksheet)}) +
             Raw({0x0004, W(0) + W(0) + QByteArray(3, 0) + '\x09' + "abc"}) + Raw({0x000A, {}})},
        {"Excel 4.0 workbook of several sheets",
         Raw({0x0409, W(0) + W(0x0100)}) + Raw({0x000A, {}})},
        {"no worksheet", Book({}, {})},
        {"string index beyond the table",
         Book({}, {{LabelSst(0, 0, 1)}}, {L(1) + L(1) + Str("a")})},
        {"sheet offset beyond the stream",
         bof + Raw({0x0085, L(1u << 30) + W(0) + '\1' + '\0' + 'S'}) + Raw({0x000A, {}})},
        {"sheet offset not at a worksheet",
         bof + Raw({0x0085, L(0) + W(0) + '\1' + '\0' + 'S'}) + Raw({0x000A, {}})},
        {"sheet without EOF", good.left(good.size() - 4)},
        {"text longer than its record", Book({}, {{Cell(0x0204, 0, 0, 0, W(100) + '\0' + "abc")}})},
        {"string table runs out", Book({}, {{}}, {L(1) + L(1) + W(10) + '\0' + "abc"})},
        {"short number record", Book({}, {{{0x0203, W(0) + W(0) + W(0) + L(0)}}})},
        {"short formula record", Book({}, {{{0x0006, W(0) + W(0) + W(0) + D(1).left(7)}}})},
        {"rich text runs past the record",
         Book({}, {{}}, {L(1) + L(1) + W(1) + '\x08' + W(100) + "a"})},
        {"worksheet stream only", sheetOnly + Raw({0x000A, {}})},
    };
    for (const auto& c : cases) {
        EXPECT_THROW((void)DecodeBiff(c.stream), XlsError) << c.name;
    }
}

// Workbooks before Excel 97: Excel 5.0/95 in a compound file with 8-bit texts in the
// file's code page; Excel 2.x to 4.0 as a bare stream of one sheet with records of their own.
QByteArray Bytes8(const char* text) {
    // The bytes exactly as written, with no encoding applied; the copy stops at the first NUL.
    return QByteArray(text);
}
// Older texts have no flag byte, only a one-byte or 16-bit length before the bytes.
QByteArray Str8(const QByteArray& bytes, bool wordLength) {
    return (wordLength ? W(static_cast<quint32>(bytes.size()))
                       : QByteArray(1, static_cast<char>(bytes.size()))) +
           bytes;
}

// Like Book, but with a shorter opening record, exactly one sheet, and a sheet name with a
// one-byte length and no flag byte.
QByteArray Book5(const std::vector<Rec>& globals, const QByteArray& sheetName,
                 const std::vector<Rec>& sheet) {
    QByteArray out = Raw({0x0809, W(0x0500) + W(0x0005) + L(0)});
    for (const Rec& rec : globals) {
        out += Raw(rec);
    }
    const qsizetype offset = out.size() + 4;
    out += Raw({0x0085, L(0) + '\0' + '\0' + Str8(sheetName, false)});
    out += Raw({0x000A, {}});
    // Patches the sheet-list offset to the start of the sheet, as in Book.
    qToLittleEndian(static_cast<quint32>(out.size()), out.data() + offset);
    out += Raw({0x0809, W(0x0500) + W(kWorksheet) + L(0)});
    for (const Rec& rec : sheet) {
        out += Raw(rec);
    }
    return out + Raw({0x000A, {}});
}

// A bare one-sheet stream with no globals or sheet list. Its opening record type tells the
// version, and the sheet comes out named Sheet1.
QByteArray OldSheet(quint16 bof, const std::vector<Rec>& records) {
    QByteArray out = Raw({bof, W(0) + W(kWorksheet)});
    for (const Rec& rec : records) {
        out += Raw(rec);
    }
    return out + Raw({0x000A, {}});
}

// An Excel 2.x cell: row, column, attributes (the format index in the second byte).
Rec Cell2(quint16 type, int row, int col, int format, const QByteArray& rest) {
    return {type, W(row) + W(col) + '\0' + static_cast<char>(format) + '\0' + rest};
}

// Each older layout must yield the version number DecodeBiff reports, the sheet name, and cells
// shown exactly as the BIFF8 path shows them: dates as yyyy-mm-dd and times as h:mm:ss.0000.
TEST(BiffReader, OlderVersionsShowTheirCellsAsExcel97Does) {
    using Cells = std::vector<std::tuple<int, int, QString>>;
    const QByteArray timeFormat = Bytes8("hh:mm:ss");
    const struct {
        const char* name;
        QByteArray stream;
        int version;
        QString sheet;
        Cells cells;
    } cases[] = {
        {"Excel 95, Cyrillic code page",
         Book5({{0x0042, W(1251)},
                {0x041E, W(0xA4) + Str8(timeFormat, false)},
                {0x041E, W(0xA5) + '\x20' + "cut"},  // damaged: left out
                {0x00E0, W(0) + W(0) + QByteArray(12, 0)},
                {0x00E0, W(0) + W(0xA4) + QByteArray(12, 0)},
                {0x00E0, W(0) + W(14) + QByteArray(12, 0)}},
               Bytes8("\xcb\xe8\xf1\xf2"),  // "Лист"
               {Cell(0x0204, 0, 0, 0, Str8(Bytes8("\xcf\xf0\xe8\xe2\xe5\xf2"), true)),
                Cell(0x00D6, 0, 1, 0, Str8(Bytes8("ab"), true) + '\1' + W(0) + W(0)),
                Number(1, 0, 0.5, 1),
                Cell(0x027E, 1, 1, 2, L(45000u << 2 | 2)),
                Formula(2, 0, Special(0, 0)),
                {0x04BC, QByteArray(10, 0)},  // a shared formula between it and its text
                {0x0207, Str8(Bytes8("\xe4\xe0"), true)},  // "да"
                Cell(0x0205, 2, 1, 0, QByteArray("\1\0", 2))}),
         5,
         QStringLiteral("Лист"),
         {{1, 1, QStringLiteral("Привет")},
          {1, 2, "ab"},
          {2, 1, "12:00:00.0000"},
          {2, 2, "2023-03-15"},
          {3, 1, QStringLiteral("да")},
          {3, 2, "TRUE"}}},
        {"Excel 95 without CODEPAGE is Windows Western",
         Book5({}, Bytes8("S"), {Cell(0x0204, 0, 0, 0, Str8(Bytes8("\x80 \xd6lrain"), true))}),
         5,
         "S",
         {{1, 1, QStringLiteral("€ Ölrain")}}},
        {"Excel 95 naming Unicode: UTF-16 texts beside 8-bit ones",
         Book5({{0x0042, W(1200)}}, Bytes8("S"),
               {Cell(0x0204, 0, 0, 0, Str8(Bytes8("Bib"), true)),
                Cell(0x0204, 0, 1, 0, Str8(QByteArray("Z\0o\0\xeb\0", 6), true))}),
         5,
         "S",
         {{1, 1, "Bib"}, {1, 2, QStringLiteral("Zoë")}}},
        {"Excel 4.0",
         OldSheet(0x0409, {{0x041E, W(0) + Str8(Bytes8("General"), false)},
                           {0x041E, W(0) + Str8(timeFormat, false)},
                           {0x0443, QByteArray("\0\0", 2) + QByteArray(10, 0)},
                           {0x0443, QByteArray("\0\1", 2) + QByteArray(10, 0)},
                           Number(0, 0, 0.25, 1),
                           Number(0, 1, 0.25, 0),
                           Cell(0x0204, 1, 0, 0, Str8(Bytes8("caf\xe9"), true)),
                           {0x0406, W(1) + W(1) + W(0) + Special(0, 0) + W(0) + W(0)},
                           {0x0207, Str8(Bytes8("four"), true)}}),
         4,
         "Sheet1",
         {{1, 1, "6:00:00.0000"}, {1, 2, "0.25"}, {2, 1, QStringLiteral("café")}, {2, 2, "four"}}},
        {"Excel 3.0",
         OldSheet(0x0209, {{0x001E, Str8(Bytes8("General"), false)},
                           {0x001E, Str8(Bytes8("d-mmm-yy"), false)},
                           {0x0243, QByteArray("\0\0", 2) + QByteArray(10, 0)},
                           {0x0243, QByteArray("\0\1", 2) + QByteArray(10, 0)},
                           Cell(0x027E, 0, 0, 1, L(36526u << 2 | 2)),
                           {0x0206, W(0) + W(1) + W(0) + Special(2, 0x07) + W(0) + W(0)}}),
         3,
         "Sheet1",
         {{1, 1, "2000-01-01"}, {1, 2, "#DIV/0!"}}},
        {"Excel 2.x",
         OldSheet(0x0009, {{0x001E, Str8(Bytes8("General"), false)},
                           {0x001E, Str8(Bytes8("yyyy-mm-dd"), false)},
                           {0x0024, QByteArray("\0\1", 2) + W(3000)},
                           Cell2(0x0002, 0, 0, 0, W(42)),
                           Cell2(0x0003, 0, 1, 1, D(36526)),
                           Cell2(0x0004, 1, 0, 0, Str8(Bytes8("\xd6lrain"), false)),
                           Cell2(0x0005, 1, 1, 0, QByteArray("\0\0", 2)),
                           Cell2(0x0006, 2, 0, 0, Special(0, 0) + W(0) + '\0'),
                           {0x0007, Str8(Bytes8("two"), false)}}),
         2,
         "Sheet1",
         {{1, 1, "42"},
          {1, 2, "2000-01-01"},
          {2, 1, QStringLiteral("Ölrain")},
          {2, 2, "FALSE"},
          {3, 1, "two"}}},
    };
    // The version is returned through the pointer argument.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int version = 0;
        const WorkbookData book = DecodeBiff(c.stream, &version);
        EXPECT_EQ(version, c.version);
        ASSERT_EQ(book.sheets.size(), 1u);
        EXPECT_EQ(book.sheets[0].name, c.sheet);
        Cells cells;
        for (const auto& cell : book.sheets[0].cells) {
            cells.emplace_back(cell.row, cell.col, cell.text.toString());
        }
        EXPECT_EQ(cells, c.cells);
    }
}

// The grid keeps a text typed as text ('0042) with its leading apostrophe and does not show
// it: a text of a quote-prefixed XF gets one, and so does a text beginning with an
// apostrophe itself, which would else lose it on the screen.
TEST(BiffReader, QuotePrefixedTextsAndTextsBeginningWithAnApostropheKeepItInTheEntry) {
    // An XF record whose attribute word is the third 16-bit field. XF 0 has 0x0001 and XF 1 has
    // 0x0009, so bit 0x0008 alone marks quote-prefixed text. XF 2 is too short to carry the word.
    const auto xf = [](quint16 attributes) {
        return Rec{0x00E0, W(0) + W(0) + W(attributes) + QByteArray(14, '\0')};
    };
    const std::vector<Rec> globals = {xf(0x0001), xf(0x0009), {0x00E0, W(0) + W(0)}};
    const QStringList strings = {"0042", "'01", "", "y", QStringLiteral("'Zoë\u263a")};
    QByteArray sst =
        L(static_cast<quint32>(strings.size())) + L(static_cast<quint32>(strings.size()));
    for (const QString& text : strings) {
        // Each string is stored as 8-bit when biff::Compressible allows it and as UTF-16
        // otherwise.
        sst += Str(text, !biff::Compressible(text));
    }
    const auto labelSst = [](int row, int xfIndex, quint32 string) {
        return Cell(0x00FD, row, 0, xfIndex, L(string));
    };
    const struct {
        Rec rec;
        const char16_t* entry;  // nullptr: no cell
    } cases[] = {
        {labelSst(0, 0, 0), u"0042"},
        {labelSst(1, 1, 0), u"'0042"},
        {labelSst(2, 0, 1), u"''01"},
        {labelSst(3, 1, 1), u"''01"},
        {labelSst(4, 1, 2), u"'"},  // an apostrophe typed alone
        {labelSst(5, 0, 2), nullptr},
        {labelSst(6, 2, 3), u"y"},   // an XF too short to say
        {labelSst(7, 99, 3), u"y"},  // no such XF
        {labelSst(8, 0, 4), u"''Zoë\u263a"},
        {Cell(0x0204, 9, 0, 1, Str(QStringLiteral("x"))), u"'x"},
        {Cell(0x0204, 10, 0, 0, Str(QStringLiteral("'+' operation"))), u"''+' operation"},
        {Cell(0x00D6, 11, 0, 1, Str(QStringLiteral("rich")) + W(0)), u"'rich"},
        {Number(12, 0, 42, 1), u"42"},  // the prefix is a text's
        {Formula(13, 0, Special(1, 1), 1), u"TRUE"},
    };
    std::vector<Rec> sheet;
    std::vector<std::pair<int, QString>> expected;
    for (const auto& c : cases) {
        sheet.push_back(c.rec);
        if (c.entry != nullptr) {
            expected.emplace_back(static_cast<int>(sheet.size()), QString::fromUtf16(c.entry));
        }
    }
    // A formula's text result has no XF of its own to mark it.
    sheet.push_back(Formula(14, 0, Special(0, 0), 1));
    // The text "'f" keeps its apostrophe on screen by gaining a second one in the entry.
    sheet.push_back({0x0207, Str(QStringLiteral("'f"))});
    expected.emplace_back(15, QStringLiteral("''f"));
    const WorkbookData book = DecodeBiff(Book(globals, {sheet}, {sst}));
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(Column(book.sheets[0], 1), expected);

    // Excel 95 has the quote prefix in the same place of its XF.
    const WorkbookData old =
        DecodeBiff(Book5({{0x00E0, W(0) + W(0) + W(0x0001) + QByteArray(10, '\0')},
                          {0x00E0, W(0) + W(0) + W(0x0009) + QByteArray(10, '\0')}},
                         Bytes8("S"),
                         {Cell(0x0204, 0, 0, 1, Str8(Bytes8("0042"), true)),
                          Cell(0x0204, 1, 0, 0, Str8(Bytes8("0042"), true)),
                          Cell(0x0204, 2, 0, 0, Str8(Bytes8("'01"), true))}));
    EXPECT_EQ(Column(old.sheets[0], 1),
              (std::vector<std::pair<int, QString>>{{1, "'0042"}, {2, "0042"}, {3, "''01"}}));
}

// Excel 95's 8-bit texts (a sheet name and a cell here) in the code page CODEPAGE names.
TEST(BiffReader, Excel95TextsReadInTheCodePageTheFileNames) {
    const struct {
        quint16 page;
        QByteArray bytes;
        QString text;
    } cases[] = {
        {10000, "\x80\x8a\xdb", QStringLiteral("Ää€")},
        {32768, "\x80\x8a\xdb", QStringLiteral("Ää€")},
        {10029, "\x80rkusz1", QStringLiteral("Ärkusz1")},
        {10029, "\x80\x8c\x9f", QStringLiteral("ÄĆü")},
        {10079, "\xa0\xdc\xdd\xde\xdf\xe0", QStringLiteral("ÝÐðÞþý")},
        {10082, "\xa9\xb9\xc8\xe8\xd0\xf0", QStringLiteral("ŠšČčĐđ")},
        {10010, "\xae\xaf\xbe\xbf\xde\xdf", QStringLiteral("ĂȘășȚț")},
        {10006, "\xc1\xe1\xf2", QStringLiteral("Ναρ")},
        {10007, "\x80\xe0\xa2\xb6", QStringLiteral("АаҐґ")},
        {10017, "\x80\xe0\xa2\xb6", QStringLiteral("АаҐґ")},
        {10081, "\xda\xdb\xdc\xdd\xde\xdf", QStringLiteral("ĞğİıŞş")},
        {10001, "\x83\x8c\x81\x5b\x83\x58", QStringLiteral("レース")},
        {874, "\x80\xa1", QStringLiteral("€ก")},
        {437, "\x81\x9a", QStringLiteral("üÜ")},
        {850, "\xd0\x9d", QStringLiteral("ðØ")},
        {852, "\xa5\xa9", QStringLiteral("ąę")},
        {860, "\x84\x8e", QStringLiteral("ãÃ")},
        {866, "\x8f\xe0", QStringLiteral("Пр")},
        {932, "\x83\x8c\x81\x5b\x83\x58", QStringLiteral("レース")},
        {936, "\xb1\xc8\xc8\xfc", QStringLiteral("比赛")},
        {949, "\xb0\xe6\xb1\xe2", QStringLiteral("경기")},
        {950, "\xa4\xf1\xc1\xc9", QStringLiteral("比賽")},
        {1250, "\x8a\x9a", QStringLiteral("Šš")},
        {1251, "\xcf\xf0", QStringLiteral("Пр")},
        {1252, "\x80\xd6", QStringLiteral("€Ö")},
        {1253, "\xc1\xe8\xed\xe1", QStringLiteral("Αθνα")},
        {1254, "\xd0\xdd\xde", QStringLiteral("ĞİŞ")},
        {1255, "\xf9\xec\xe5\xed", QStringLiteral("שלום")},
        {1256, "\xd3\xc8\xc7\xde", QStringLiteral("سباق")},
        {1257, "\xd0\xe0\xea", QStringLiteral("Šąź")},
        {1258, "\xd0\xf2", QStringLiteral("Đ\u0323")},
        {4242, "\x80\xd6", QStringLiteral("€Ö")},  // unknown: Windows Western
        // 1200: UTF-16 where the bytes are whole UTF-16 that no 8-bit text would be.
        {1200, QByteArray("S\0t\0a\0r\0t\0 \0\xac\x20", 14), QStringLiteral("Start €")},
        {1200,
         "\x1f\x04@\x04"
         "8\x04"
         "2\x04"
         "5\x04"
         "B\x04",
         QStringLiteral("Привет")},
        {1200, "<\xd8\xc3\xdf", QString::fromUtf8("\xF0\x9F\x8F\x83")},  // an emoji alone
        {1200, QByteArray::fromHex("28092e0938094d0924094709"), QStringLiteral("नमस्ते")},
        {1200,
         "\xec"
         "0\xfc"
         "0\xb9"
         "0",
         QStringLiteral("レース")},
        {1200, QByteArray("Z\0o\0\xeb\0", 6), QStringLiteral("Zoë")},
        {1200, "Bib", QStringLiteral("Bib")},
        {1200, "Name", QStringLiteral("Name")},
        {1200, "2030", QStringLiteral("2030")},
        {1200, "\xc4rzt", QStringLiteral("Ärzt")},
        {1200, "\x80 ", QStringLiteral("€ ")},
        {1200, "a\nbc", QStringLiteral("a\nbc")},
        {1200, QByteArray("A\0\0\xdc", 4), QString::fromLatin1("A\0\0\xdc", 4)},  // half a pair
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const WorkbookData book = DecodeBiff(
            Book5({{0x0042, W(c.page)}}, c.bytes, {Cell(0x0204, 0, 0, 0, Str8(c.bytes, true))}));
        ASSERT_EQ(book.sheets.size(), 1u);
        EXPECT_EQ(book.sheets[0].name, c.text);
        ASSERT_EQ(book.sheets[0].cells.size(), 1u);
        EXPECT_EQ(book.sheets[0].cells[0].text, c.text);
    }
}

// Every byte of the upper half of the Mac code pages against the mappings Apple published,
// as Python's codecs have them.
TEST(BiffReader, MacCodePagesDecodeEveryByteAsApplesTablesSay) {
    // Python decodes bytes 128 to 255 with its own codec for each page and prints a JSON object
    // keyed by page number. If fewer than eight tables come back, the assertion prints Python's
    // output.
    const QString python = test::RunPython(QStringLiteral(R"(
import json
pages = {10000: "mac_roman", 10006: "mac_greek", 10007: "mac_cyrillic", 10010: "mac_romanian",
         10029: "mac_latin2", 10079: "mac_iceland", 10081: "mac_turkish", 10082: "mac_croatian"}
print(json.dumps({str(p): bytes(range(128, 256)).decode(c) for p, c in pages.items()}))
)"));
    const QJsonObject tables = QJsonDocument::fromJson(python.toUtf8()).object();
    ASSERT_EQ(tables.size(), 8) << qPrintable(python);
    QByteArray upper;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        upper += static_cast<char>(byte);
    }
    for (auto it = tables.begin(); it != tables.end(); ++it) {
        SCOPED_TRACE(qPrintable(it.key()));
        // A single 128-byte label holds the whole upper half, so character i of the result must
        // match Python's character for byte 0x80 + i.
        const WorkbookData book = DecodeBiff(Book5({{0x0042, W(it.key().toUInt())}}, "S",
                                                   {Cell(0x0204, 0, 0, 0, Str8(upper, true))}));
        ASSERT_EQ(book.sheets[0].cells.size(), 1u);
        const QString ours = book.sheets[0].cells[0].text.toString();
        const QString apple = it.value().toString();
        ASSERT_EQ(ours.size(), 128);
        for (int i = 0; i < 128; ++i) {
            EXPECT_EQ(ours[i].unicode(), apple[i].unicode()) << "byte " << std::hex << 0x80 + i;
        }
    }
}

// Encrypts a stream's FILEPASS placeholder and the bodies after it with RC4 CryptoAPI, as
// the format describes it: written apart from the reader, in Python.
const char* const kCryptoApi = R"(
import hashlib, struct, sys
src, dst, bits, password = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
data = bytearray(open(src, "rb").read())
def rc4(key):
    s = list(range(256)); j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 255; s[i], s[j] = s[j], s[i]
    i = j = 0
    while True:
        i = (i + 1) & 255; j = (j + s[i]) & 255; s[i], s[j] = s[j], s[i]
        yield s[(s[i] + s[j]) & 255]
salt = bytes(range(16))
h0 = hashlib.sha1(salt + password.encode("utf-16-le")).digest()
def key(block):
    h = hashlib.sha1(h0 + struct.pack("<I", block)).digest()
    return h[:5] + bytes(11) if bits == 40 else h[:bits // 8]
verifier = bytes(range(100, 116))
stream = rc4(key(0))
enc = bytes(x ^ next(stream) for x in verifier + hashlib.sha1(verifier).digest())
csp = "Microsoft Enhanced Cryptographic Provider v1.0".encode("utf-16-le") + bytes(2)
header = struct.pack("<8I", 4, 0, 0x6801, 0x8004, 0 if bits == 40 else bits, 1, 0, 0) + csp
body = (struct.pack("<HHHII", 1, 2, 2, 4, len(header)) + header + struct.pack("<I", 16) +
        salt + enc[:16] + struct.pack("<I", 20) + enc[16:])
pos = 0
while True:
    kind, size = struct.unpack_from("<HH", data, pos)
    if kind == 0x2F:
        break
    pos += 4 + size
assert size == len(body), (size, len(body))
data[pos + 4:pos + 4 + size] = body
pos += 4 + size
blocks = {}
def keystream(at):
    block = at // 1024
    if block not in blocks:
        s = rc4(key(block)); blocks[block] = bytes(next(s) for _ in range(1024))
    return blocks[block][at % 1024]
clear = {0x0809, 0x2F, 0x194, 0x195, 0xE1, 0x196, 0x138}
while pos + 4 <= len(data):
    kind, size = struct.unpack_from("<HH", data, pos)
    if kind not in clear:
        for at in range(pos + 4 + (4 if kind == 0x85 else 0), pos + 4 + size):
            data[at] ^= keystream(at)
    pos += 4 + size
open(dst, "wb").write(data)
)";

TEST(BiffReader, EncryptedWithTheDefaultPasswordIsReadElsePasswordProtectedIsSaid) {
    // Past several 1024-byte key blocks, with a string table and a sheet name to decrypt.
    std::vector<Rec> cells = {LabelSst(0, 0, 0)};
    // 299 number records of 18 bytes each (4 + 14) add 5382 bytes, so the stream spans several
    // 1024-byte key blocks.
    for (int row = 1; row < 300; ++row) {
        cells.push_back(Number(row, 0, row));
    }
    const auto plain = [&cells](const QByteArray& filePass) {
        // The label in row 0 comes from the string table, so decrypting the table is checked along
        // with the cells and the sheet name.
        return Book({{0x002F, filePass}}, {cells}, {L(1) + L(1) + Str(QStringLiteral("Zoë"))});
    };
    QTemporaryDir dir;
    const auto encrypt = [&](int bits, const char* password) {
        QFile in(dir.filePath(QStringLiteral("plain")));
        EXPECT_TRUE(in.open(QIODevice::WriteOnly));
        // The script overwrites the placeholder in place and asserts that sizes match. Its body is
        // 14 + 126 + 4 + 16 + 16 + 4 + 20 = 200 bytes, hence 200 zero bytes here.
        in.write(plain(QByteArray(200, '\0')));
        in.close();
        test::RunPython(QLatin1String(kCryptoApi),
                        {in.fileName(), dir.filePath(QStringLiteral("encrypted")),
                         QString::number(bits), QLatin1String(password)});
        QFile out(dir.filePath(QStringLiteral("encrypted")));
        EXPECT_TRUE(out.open(QIODevice::ReadOnly));
        return out.readAll();
    };
    const struct {
        const char* name;
        QByteArray stream;
        bool reads;
    } cases[] = {
        {"CryptoAPI, 40-bit key, default password", encrypt(40, "VelvetSweatshop"), true},
        {"CryptoAPI, 128-bit key, default password", encrypt(128, "VelvetSweatshop"), true},
        {"CryptoAPI, a password of its own", encrypt(128, "secret"), false},
        {"XOR obfuscation", plain(W(0) + W(0x1234) + W(0x5678)), false},
        {"RC4, verifier of another password", plain(W(1) + W(1) + W(1) + QByteArray(48, 'x')),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A stream that decodes must be one expected to read, and a throw must be one expected not
        // to read. Either wrong outcome fails an expectation.
        try {
            const WorkbookData book = DecodeBiff(c.stream);
            EXPECT_TRUE(c.reads);
            ASSERT_EQ(book.sheets.size(), 1u);
            EXPECT_EQ(book.sheets[0].name, QStringLiteral("Sheet1"));
            const auto column = Column(book.sheets[0], 1);
            ASSERT_EQ(column.size(), 300u);
            EXPECT_EQ(column.front().second, QStringLiteral("Zoë"));
            EXPECT_EQ(column.back().second, QStringLiteral("299"));
        } catch (const XlsError& error) {
            EXPECT_FALSE(c.reads) << error.what();
            EXPECT_TRUE(
                QString::fromLocal8Bit(error.what()).contains(QLatin1String("password-protected")))
                << error.what();
        }
    }
}

// GeneralNumberText keeps 15 significant digits and switches to E notation for tiny values.
// DayFractionText shows hours, minutes, seconds and ticks of 1/10000 second. Hours are not wrapped
// at 24, so 1.5 days gives 36 hours, and a negative value gets a leading minus. Half a tick rounds
// up to 0.0001, and NaN gives #NUM! in both forms.
TEST(BiffReader, GeneralNumbersAndTimeTexts) {
    const struct {
        double value;
        const char* general;
        const char* time;
    } cases[] = {
        {0, "0", "0:00:00.0000"},
        {(10 * 3600 + 15 * 60 + 30.1234) / 86400, "0.427431983796296", "10:15:30.1234"},
        {0.5 / 86400e4, "5.78703703703704E-10", "0:00:00.0001"},  // half a tick rounds up
        {1.5, "1.5", "36:00:00.0000"},
        {-1.0 / 24, "-0.0416666666666667", "-1:00:00.0000"},
        {std::numeric_limits<double>::quiet_NaN(), "#NUM!", "#NUM!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GeneralNumberText(c.value), QLatin1String(c.general)) << c.value;
        EXPECT_EQ(DayFractionText(c.value), QLatin1String(c.time)) << c.value;
    }
}

}  // namespace
}  // namespace harvel
