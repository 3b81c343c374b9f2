// A workbook saved again and again keeps its encoded rows and string table between saves:
// whatever happened to the table meanwhile, the stream must be the one a save from scratch
// writes, byte for byte.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QString>
#include <functional>
#include <random>

#include "workbook/BiffSink.h"
#include "workbook/KeptWorkbook.h"
#include "workbook/Workbook.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

QByteArray StreamOf(const KeptWorkbook& kept) {
    QByteArray bytes;
    BiffSink sink([&bytes](const char* piece, std::size_t size) {
        bytes.append(piece, static_cast<qsizetype>(size));
    });
    kept.Write(sink);
    sink.Flush();
    EXPECT_EQ(bytes.size(), kept.Bytes());
    return bytes;
}

// Saves the workbook's snapshot both ways; the cells the kept one encoded.
std::size_t SaveAndCompare(KeptWorkbook& kept, const Workbook& book) {
    const WorkbookData snapshot = book.Snapshot();
    kept.Update(snapshot);
    const QByteArray fresh = Biff8Workbook(snapshot);
    const QByteArray again = StreamOf(kept);
    EXPECT_EQ(again.size(), fresh.size());
    EXPECT_TRUE(again == fresh) << "first difference at byte "
                                << std::mismatch(again.begin(), again.end(), fresh.begin()).first -
                                       again.begin();
    return kept.EncodedCells();
}

QString Time(int n) {
    return QStringLiteral("%1:%2:%3.%4")
        .arg(9 + n / 36000000)
        .arg(n / 600000 % 60, 2, 10, QChar(u'0'))
        .arg(n / 10000 % 60, 2, 10, QChar(u'0'))
        .arg(n % 10000, 4, 10, QChar(u'0'));
}

// A race as the program places it: a log row and a pairing time per impulse.
class Race {
public:
    explicit Race(Workbook& book) : m_book(book) {
        if (m_book.NumSheets() < 2) {
            m_book.InsertSheets(2, 2 - m_book.NumSheets());
        }
    }
    void Impulses(int count) {
        for (int i = 0; i < count; ++i) {
            ++m_n;
            const QString time = Time(m_n * 2617);
            m_book.SetTextAt(2, m_n, 1, QStringLiteral(" "));
            m_book.SetTextAt(2, m_n, 2, QString::number(m_n % 300));
            m_book.SetTextAt(2, m_n, 3, QString::number(m_n % 4));
            m_book.SetTextAt(2, m_n, 5, time);
            m_book.SetTextAt(1, (m_n + 3) / 4, 2 + m_n % 4, time);
        }
    }
    [[nodiscard]] int Count() const { return m_n; }

private:
    Workbook& m_book;
    int m_n = 0;
};

TEST(KeptWorkbook, ARaceEncodesOnlyItsNewRowsAndWritesWhatASaveFromScratchWrites) {
    Workbook book;
    Race race(book);
    KeptWorkbook kept;
    race.Impulses(4000);  // the string table spans many records
    EXPECT_EQ(SaveAndCompare(kept, book), 4000u * 5);
    for (int save = 0; save < 5; ++save) {
        race.Impulses(10);
        // Each sheet's last block or two, never the table.
        EXPECT_LE(SaveAndCompare(kept, book), 2u * 32 * 5 + 2u * 32 * 4);
    }
    EXPECT_EQ(SaveAndCompare(kept, book), 0u) << "nothing changed, nothing encoded";
}

// Edits of every kind between saves, each compared with a save from scratch.
TEST(KeptWorkbook, EveryKindOfChangeBetweenSavesGivesTheSameBytes) {
    Workbook book;
    Race race(book);
    KeptWorkbook kept;
    race.Impulses(1500);
    SaveAndCompare(kept, book);
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"a time typed high in the pairing sheet, a new text first used there",
         [&] { book.SetTextAt(1, 3, 9, QStringLiteral("typed")); }},
        {"a text the log uses further down, now first used above",
         [&] { book.SetTextAt(1, 1, 12, Time(1400 * 2617)); }},
        {"a log cell emptied", [&] { book.SetTextAt(2, 700, 5, QString()); }},
        {"a text typed as text", [&] { book.SetTextAt(2, 20, 7, QStringLiteral("'0042")); }},
        {"a long text that crosses records",
         [&] { book.SetTextAt(1, 40, 20, QString(12000, QChar(u'\u00e9'))); }},
        {"a long text beyond Latin-1", [&] { book.SetTextAt(2, 1499, 9, QString(9000, u'\u4e2d')); }},
        {"the pairing sheet cleared from row 100",
         [&] { book.ClearAt(1, 100, 1, Workbook::kMaxRow, Workbook::kMaxCol); }},
        {"a sheet renamed and a column widened",
         [&] {
             book.set_SheetName(2, QStringLiteral("Läufe"));
             book.SetWidthAt(2, 5, 4000);
         }},
        {"a snapshot taken for something else in between",
         [&] {
             race.Impulses(3);
             (void)book.Snapshot();
             race.Impulses(3);
         }},
        {"a sheet put in front", [&] { book.InsertSheets(1, 1); }},
        {"the race goes on", [&] { race.Impulses(40); }},
        {"the first sheet removed", [&] { book.DeleteSheets(1, 1); }},
        {"a whole sheet cleared",
         [&] { book.ClearAt(2, 1, 1, Workbook::kMaxRow, Workbook::kMaxCol); }},
        {"and the race begins again", [&] { race.Impulses(50); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        SaveAndCompare(kept, book);
        race.Impulses(2);
        SaveAndCompare(kept, book);
    }
}

// Random edits anywhere, many saves: the strings' indexes given anew from the first change
// on must come out as a save from scratch gives them.
TEST(KeptWorkbook, RandomEditsBetweenSavesGiveTheSameBytes) {
    Workbook book;
    Race race(book);
    KeptWorkbook kept;
    std::mt19937 random(7);
    race.Impulses(600);
    for (int save = 0; save < 60; ++save) {
        SCOPED_TRACE(save);
        const int edits = static_cast<int>(random() % 6);
        for (int e = 0; e < edits; ++e) {
            const int sheet = 1 + static_cast<int>(random() % 2);
            const int row = 1 + static_cast<int>(random() % (race.Count() + 40));
            const int col = 1 + static_cast<int>(random() % 12);
            const QString text = random() % 4 == 0 ? QString()
                                                   : QStringLiteral("t%1").arg(random() % 900);
            book.SetTextAt(sheet, row, col, text);
        }
        race.Impulses(static_cast<int>(random() % 12));
        SaveAndCompare(kept, book);
    }
}

// The string table's first record left with room for 4 bytes: a text beyond Latin-1 (5 at
// least) began the next record, a Latin-1 one put in its place later fits in the first.
TEST(KeptWorkbook, ATextPutInPlaceOfOneThatBeganARecordIsLaidOutAsAfresh) {
    Workbook book;
    book.InsertSheets(2, 1);
    int row = 0;
    for (int i = 0; i < 631; ++i) {
        book.SetTextAt(1, ++row, 1, QStringLiteral("x%1").arg(i, 9, 10, QChar(u'0')));
    }
    book.SetTextAt(1, ++row, 1, QStringLiteral("yyyyyy"));  // 8 + 631 * 13 + 9 = 8220 used
    book.SetTextAt(2, 1, 1, QStringLiteral("\u4e2d\u6587"));
    KeptWorkbook kept;
    SaveAndCompare(kept, book);
    book.SetTextAt(2, 1, 1, QStringLiteral("abc"));
    SaveAndCompare(kept, book);
    book.SetTextAt(2, 1, 1, QStringLiteral("\u4e2d"));
    SaveAndCompare(kept, book);
}

// Through the file: the kept stream goes to the disk in long runs, without a copy.
TEST(KeptWorkbook, AFileSavedWithTheKeptStreamIsTheFileASaveFromScratchWrites) {
    QTemporaryDir dir;
    Workbook book;
    Race race(book);
    KeptWorkbook kept;
    for (const int impulses : {9000, 10, 0, 300}) {
        race.Impulses(impulses);
        const WorkbookData snapshot = book.Snapshot();
        WriteXls(snapshot, dir.filePath(QStringLiteral("kept.xls")), &kept);
        WriteXls(snapshot, dir.filePath(QStringLiteral("fresh.xls")));
        QFile a(dir.filePath(QStringLiteral("kept.xls")));
        QFile b(dir.filePath(QStringLiteral("fresh.xls")));
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        const QByteArray keptBytes = a.readAll();
        EXPECT_GT(keptBytes.size(), 9000 * 14);
        EXPECT_TRUE(keptBytes == b.readAll()) << impulses;
    }
}

TEST(KeptWorkbook, ABadCellRaisesAndTheNextSaveStartsAfresh) {
    WorkbookData data;
    data.sheets.push_back(SheetData{QStringLiteral("A"), {{1, 1, QStringLiteral("x")}}, {}});
    data.sheets.push_back(SheetData{QStringLiteral("B"), {{1, 300, QStringLiteral("y")}}, {}});
    data.lineage = 99;
    data.serial = 1;
    KeptWorkbook kept;
    EXPECT_THROW(kept.Update(data), XlsError);
    data.sheets[1].cells = CellList{{1, 3, QStringLiteral("y")}};
    data.serial = 2;
    data.sheets[1].changedFrom = 2;  // the hint would keep the bad row: nothing was kept
    kept.Update(data);
    EXPECT_EQ(StreamOf(kept), Biff8Workbook(data));
}

}  // namespace
}  // namespace harvel
