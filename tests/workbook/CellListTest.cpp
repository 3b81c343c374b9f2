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

}  // namespace
}  // namespace harvel
