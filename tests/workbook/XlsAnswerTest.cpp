/*
 * Checks the byte protocol that carries a workbook from the reading process: AnswerWriter sends
 * sheets, cells, widths and notes through a sink, and AnswerReader rebuilds them. Answer collects
 * whatever the writer emits into one byte array, and InPieces feeds that array back to a reader in
 * fixed-size pieces. The first test shows that the way the bytes are cut never changes the
 * resulting workbook. The second test builds damaged byte sequences, some by hand and some from a
 * good answer, and expects DecodeWorkbook to throw XlsError for each of them.
 */
#include "workbook/XlsAnswer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "workbook/XlsFile.h"

namespace harvel {
namespace {

using Cells = std::vector<std::tuple<int, int, QString>>;

// Flattens a sheet into (row, column, text) tuples so a whole sheet, in its order, compares with
// one EXPECT_EQ.
Cells CellsOf(const SheetData& sheet) {
    Cells out;
    for (const auto& cell : sheet.cells) {
        out.emplace_back(cell.row, cell.col, cell.text.toString());
    }
    return out;
}

// Every piece the writer hands its sink is appended to one array. End comes after all items and
// carries the file-type code that the reader later gives back through Finish, 11 unless another is
// passed.
QByteArray Answer(const std::function<void(AnswerWriter&)>& write, int fileType = 11) {
    QByteArray bytes;
    AnswerWriter writer([&bytes](const char* piece, std::size_t size) {
        bytes.append(piece, static_cast<qsizetype>(size));
    });
    write(writer);
    writer.End(fileType);
    return bytes;
}

// One reader takes the bytes in pieces of the given size, the last one shorter: 10 bytes in pieces
// of 3 go as 3, 3, 3 and 1. Finish returns the workbook and stores the file-type code through the
// pointer.
WorkbookData InPieces(const QByteArray& bytes, std::size_t piece, int* type = nullptr) {
    AnswerReader reader;
    for (qsizetype at = 0; at < bytes.size(); at += static_cast<qsizetype>(piece)) {
        const auto size = std::min<qsizetype>(static_cast<qsizetype>(piece), bytes.size() - at);
        reader.Feed(bytes.constData() + at, static_cast<std::size_t>(size));
    }
    return reader.Finish(type);
}

// The reader process sends cells as a file has them, in whatever pieces the pipe makes:
// any cut between pieces, in the middle of any item, gives the same workbook, its cells
// in order with a place's last text.
TEST(XlsAnswer, PiecesOfAnySizeGiveTheSameWorkbook) {
    const QString longText(100000, u'x');  // more than a piece of the writer's
    const QByteArray bytes = Answer([&longText](AnswerWriter& out) {
        out.Sheet(QStringLiteral("Läufe"));
        out.Expect(4);
        out.Cell(2, 1, QLatin1String("10:00:01.0000"));
        out.Cell(1, 3, QStringView(u"Zeit \u263a"));
        out.Cell(1, 1, QLatin1String("first"));
        out.Cell(1, 1, QLatin1String("second"));  // the later wins
        out.Cell(3, 2, QStringView(longText));
        out.Widths({2304, 4000});
        out.Sheet(QStringLiteral("Paare"));
        out.Cell(1, 1, QLatin1String("a"));
        out.Cell(1, 1, QStringView(u"b\u00e9"));
        out.Widths({});
        out.Note(LaterText("%1: %2 cells beyond the last column (IV) left out.",
                           {QStringLiteral("Läufe"), QStringLiteral("2")})
                     .Then(LaterText("A second sentence \u263a")));
    });
    // Expected in row-then-column order rather than the order written, with a single entry at
    // (1,1) holding the later text.
    const Cells first = {{1, 1, QStringLiteral("second")},
                         {1, 3, QStringLiteral("Zeit \u263a")},
                         {2, 1, QStringLiteral("10:00:01.0000")},
                         {3, 2, longText}};
    // Pieces of 1 byte cut inside every item. The whole size feeds everything in one call.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7},
                                    std::size_t{4096}, static_cast<std::size_t>(bytes.size())}) {
        SCOPED_TRACE(piece);
        int type = 0;
        const WorkbookData book = InPieces(bytes, piece, &type);
        EXPECT_EQ(type, 11);
        ASSERT_EQ(book.sheets.size(), 2u);
        EXPECT_EQ(book.sheets[0].name, QStringLiteral("Läufe"));
        EXPECT_EQ(CellsOf(book.sheets[0]), first);
        EXPECT_EQ(book.sheets[0].widths, (std::vector<int>{2304, 4000}));
        EXPECT_EQ(CellsOf(book.sheets[1]), (Cells{{1, 1, QStringLiteral("b\u00e9")}}));
        ASSERT_EQ(book.notes.size(), 1u);
        EXPECT_EQ(book.notes[0].Text(),
                  QStringLiteral("Läufe: 2 cells beyond the last column (IV) left out. A second "
                                 "sentence \u263a"));
    }
}

// Whatever the pipe brings that is not a whole answer is refused, never half taken as a
// table: a helper that stopped half-way, items out of place, bytes after the end.
TEST(XlsAnswer, AnythingButAWholeAnswerIsRefused) {
    const QByteArray good = Answer([](AnswerWriter& out) {
        out.Sheet(QStringLiteral("Sheet1"));
        out.Cell(1, 1, QLatin1String("kept"));
        out.Widths({2304});
    });
    ASSERT_NO_THROW((void)DecodeWorkbook(good, nullptr));
    // The first four bytes of a whole answer, reused so that the hand-built cases differ from a
    // good answer only after its header.
    const QByteArray header = good.left(4);
    // The raw four bytes of a 32-bit value in the host's byte order.
    const auto word = [](quint32 value) {
        return QByteArray(reinterpret_cast<const char*>(&value), 4);
    };
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"nothing", {}},
        {"cut before its end", good.chopped(8)},
        {"cut inside a cell", good.left(16)},
        {"bytes after the end", good + word(1)},
        {"another header", word(0x48585233) + good.mid(4)},
        {"a cell before any sheet", header + word(1) + word(1) + word(0x80000001) + "x"},
        {"widths before any sheet", header + word(0xFFFFFF03) + word(0)},
        {"an unknown item", good.left(good.size() - 8) + word(0xFFFFFF7F) + good.right(8)},
        {"no sheet", Answer([](AnswerWriter&) {})},
        {"a text longer than any cell's", header + word(0xFFFFFF01) + word(0x80200000)},
    };
    // Every case must throw XlsError. Its name is printed when one does not.
    for (const auto& c : cases) {
        EXPECT_THROW((void)DecodeWorkbook(c.bytes, nullptr), XlsError) << c.name;
    }
}

}  // namespace
}  // namespace harvel
