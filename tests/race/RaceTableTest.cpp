// Placing in order: holds, and impulses that come while a file is written.
#include "race/RaceFixture.h"

namespace harvel::race_test {
namespace {

class RaceTableTest : public RaceFixture {};

// --- Holds and saves ------------------------------------------------------------------

TEST_F(RaceTableTest, ImpulsesDuringAHoldAreLoggedAtOnceAndPlacedInOrderWhenItEnds) {
    Start();
    QSignalSpy placed(race.get(), &RaceTable::placed);
    Take(1);
    {
        RaceTable::Hold outer(*race);
        TakeRange(2, 3);
        {
            RaceTable::Hold inner(*race);
            Take(4);
        }
        // The inner hold ended, the outer one still holds.
        EXPECT_EQ(TableNumbers(), (std::vector<int>{1}));
        EXPECT_EQ(race->HeldImpulses(), 3u);
        EXPECT_EQ(placed.size(), 1);
        EXPECT_EQ(race->ReceivedCount(), 4);
        const QString journal = DebugLog();
        for (int n = 1; n <= 4; ++n) {
            EXPECT_TRUE(journal.contains(LogLine(n))) << n;
        }
    }
    EXPECT_EQ(TableNumbers(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(race->HeldImpulses(), 0u);
    ASSERT_EQ(placed.size(), 4);
    EXPECT_EQ(placed[3][0].toInt(), 4) << "the last one's log row";
    EXPECT_EQ(race->Table().LastDetectionRow, 5);
}

// A save writes a snapshot on a worker thread while events go on: what comes meanwhile is
// placed and stays marked for the next save.
TEST_F(RaceTableTest, ImpulsesDuringASaveAreNeverLost) {
    Start();
    FillLogSheet(kMaxRow - 40000);  // rows enough that the save is still running
    QTimer::singleShot(0, [this] { TakeRange(501, 502); });
    ASSERT_TRUE(tableFile->SaveAs(Path("race.xls")));
    QCoreApplication::processEvents();
    EXPECT_EQ(TableNumbers(), Joined(Filler(1, 40000), {501, 502}));
    EXPECT_TRUE(Book().Modified());
    EXPECT_EQ(FileNumbers(Path("race.xls")), Filler(1, 40000));

    ASSERT_TRUE(tableFile->SaveTo(tableFile->FileName()));
    EXPECT_EQ(FileNumbers(Path("race.xls")), Joined(Filler(1, 40000), {501, 502}));
    EXPECT_FALSE(Book().Modified());
}

// A table that fills up while it is saved: the full table is written after that save, from
// the table as it is then, and the journal's last word is the continuation, never the
// older save (a crash would otherwise restore the wrong file with the wrong count).
TEST_F(RaceTableTest, ATableThatFillsDuringASaveKeepsEveryImpulseInItsFile) {
    Start();
    FillLogSheet(2);
    QTimer::singleShot(0, [this] { TakeRange(1, 3); });
    ASSERT_TRUE(tableFile->SaveAs(Path("race.xls")));
    QCoreApplication::processEvents();
    EXPECT_EQ(tableFile->FileName(), Path("race-2.xls"));
    EXPECT_EQ(FileNumbers(Path("race.xls")), Joined(Filler(1, kMaxRow - 2), {1, 2}));
    EXPECT_EQ(TableNumbers(), (std::vector<int>{3}));
    const QString journal = DebugLog();
    EXPECT_GT(journal.lastIndexOf(QStringLiteral("Table continued:")),
              journal.lastIndexOf(QStringLiteral("Table saved:")));
}

}  // namespace
}  // namespace harvel::race_test
