#include <gtest/gtest.h>

#include <QString>

#include "workbook/CellList.h"

namespace harvel {
namespace {

QString TextFor(int i) {
    // Lengths from 1 to 40: cells fill blocks unevenly and meet their ends at odd places.
    return QString(1 + i % 40, QChar(u'a' + i % 26)) + QString::number(i);
}

// A full table's worth of texts spans several blocks; a text as long as half a block is
// kept apart. Each cell must read back its own text, in a copy too.
TEST(CellList, EveryTextReadsBackAcrossBlocksAndInACopy) {
    CellList cells;
    constexpr int kCount = 120000;  // ~3.6 million characters: a hundred blocks
    for (int i = 0; i < kCount; ++i) {
        cells.push_back({i / 10 + 1, i % 10 + 1, TextFor(i)});
        if (i == 50000) {
            cells.push_back({i / 10 + 1, 11, QString(600000, u'z')});
        }
    }
    CellList copy = cells;
    cells.push_back({99999, 1, QStringLiteral("only in the first")});
    ASSERT_EQ(copy.size(), kCount + 1u);
    ASSERT_EQ(cells.size(), kCount + 2u);
    std::size_t at = 0;
    for (int i = 0; i < kCount; ++i, ++at) {
        const CellList::Cell cell = copy[at];
        ASSERT_EQ(cell.row, i / 10 + 1) << i;
        ASSERT_EQ(cell.col, i % 10 + 1) << i;
        ASSERT_EQ(cell.text, TextFor(i)) << i;
        ASSERT_EQ(cells[at].text, TextFor(i)) << i;
        if (i == 50000) {
            ++at;
            EXPECT_EQ(copy[at].text, QString(600000, u'z'));
        }
    }
    cells = CellList();
    EXPECT_EQ(copy.back().text, TextFor(kCount - 1));  // the copy's texts are its own
    EXPECT_THROW((void)copy.at(copy.size()), std::out_of_range);
}

// What a file's records make of a sheet: out of order, a place given twice (the later
// record wins), a text replaced.
TEST(CellList, SortKeepsTheLaterOfTwoCellsInOnePlace) {
    CellList cells{
        {2, 1, u"b1"}, {1, 2, u"a2 first"}, {1, 1, u"a1"}, {1, 2, u"a2 second"}, {3, 1, u"c1"}};
    cells.SetLastText(u"c1 replaced");
    cells.SortKeepingLast();
    std::vector<std::tuple<int, int, QString>> got;
    for (const auto& cell : cells) {
        got.emplace_back(cell.row, cell.col, cell.text.toString());
    }
    EXPECT_EQ(got, (std::vector<std::tuple<int, int, QString>>{
                       {1, 1, "a1"}, {1, 2, "a2 second"}, {2, 1, "b1"}, {3, 1, "c1 replaced"}}));
}

// A workbook keeps the cells of its last save and, at the next, cuts them where the sheet
// changed and adds what follows. The cut must free the dropped texts' room without harming
// the kept ones, also where a block ends or a long text kept apart is dropped; a copy taken
// before (a save in progress) keeps its texts.
TEST(CellList, ACutListTakesNewCellsAndACopyKeepsItsOwn) {
    CellList full;
    constexpr int kCount = 40000;  // ~900,000 characters: blocks of every size
    for (int i = 0; i < kCount; ++i) {
        full.push_back({i + 1, 1, TextFor(i)});
        if (i == 20000) {
            full.push_back({i + 1, 2, QString(20000, u'z')});  // kept apart
        }
    }
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{1500},
                                  std::size_t{20001}, std::size_t{20002}, std::size_t{39999}}) {
        SCOPED_TRACE(cut);
        CellList cells = full;
        const CellList saved = cells;  // shares the storage until `cells` is changed
        cells.Truncate(cut);
        ASSERT_EQ(cells.size(), cut);
        for (int i = 0; i < 3000; ++i) {
            cells.push_back({kCount + i + 1, 3, QStringLiteral("new %1").arg(i)});
        }
        cells.push_back({kCount + 4000, 2, QString(20000, u'y')});
        for (std::size_t at = 0; at < cut; ++at) {
            ASSERT_EQ(cells[at].text, full[at].text) << at;
        }
        for (int i = 0; i < 3000; ++i) {
            ASSERT_EQ(cells[cut + static_cast<std::size_t>(i)].text,
                      QStringLiteral("new %1").arg(i));
        }
        EXPECT_EQ(cells.back().text, QString(20000, u'y'));
        ASSERT_EQ(saved.size(), full.size());
        for (std::size_t at = 0; at < saved.size(); ++at) {
            ASSERT_EQ(saved[at].text, full[at].text) << at;
        }
    }
}

// A sorted list's texts are no longer in the order of its cells: a cut drops cells only.
TEST(CellList, ASortedListCutKeepsItsTexts) {
    CellList cells{{3, 1, u"c"}, {1, 1, u"a"}, {2, 1, u"b"}};
    cells.SortKeepingLast();
    cells.Truncate(2);
    cells.push_back({4, 1, u"d"});
    std::vector<QString> got;
    for (const auto& cell : cells) {
        got.push_back(cell.text.toString());
    }
    EXPECT_EQ(got, (std::vector<QString>{"a", "b", "d"}));
}

}  // namespace
}  // namespace harvel
