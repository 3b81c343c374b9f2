// Crashed runs restored, dismissed and gone on in.
#include "race/RaceFixture.h"

namespace harvel::race_test {
namespace {

// --- Recovery -------------------------------------------------------------------------

class RaceRecoveryTest : public RaceFixture {
protected:
    // The impulse that comes while the question is open: later than the rest, so it takes
    // a pairing row of its own below them.
    static constexpr int kHeld = 31;
    void TakeHeld() { Take(kHeld, 0, kTen + 700 * kHeld + 100000); }
};

TEST_F(RaceRecoveryTest, RestoredTableIsTheOneBeforeTheCrash) {
    struct Case {
        const char* name;
        bool named;
        int saveAt;           // 0: no save after Save as
        bool fullFirst;       // the table went on in race-2.xls before the crash
        std::size_t unsaved;  // impulses the journal finds
        const char* file;     // the restored table's file
    };
    for (const Case& test : {
             Case{"saved part way", true, 12, false, 18, "race.xls"},
             Case{"never saved", false, 0, false, 30, ""},
             Case{"went on in a new workbook", true, 0, true, 28, "race-2.xls"},
         }) {
        SCOPED_TRACE(test.name);
        const QString folder = Path(test.name);
        QDir().mkpath(folder);
        QFile::remove(ZelLog::DefaultPath());
        Start();
        if (test.named) {
            ASSERT_TRUE(tableFile->SaveAs(folder + QStringLiteral("/race.xls")));
        }
        if (test.fullFirst) {
            FillLogSheet(2);
        }
        for (int n = 1; n <= 30; ++n) {
            Take(n, n % 3);
            if (n == test.saveAt) {
                ASSERT_TRUE(tableFile->SaveTo(tableFile->FileName()));
            }
        }
        const WorkbookData before = Book().Snapshot();
        Crash();

        Start(PreviousLog());
        ASSERT_TRUE(recovery->Pending());
        EXPECT_EQ(recovery->Current()->unsaved.size(), test.unsaved);
        TakeHeld();
        EXPECT_EQ(Book().LastRow(kLogSheet), 0) << "held until the question is answered";
        EXPECT_EQ(race->HeldImpulses(), 1u);
        QSignalSpy fileChanged(tableFile.get(), &TableFile::fileChanged);
        EXPECT_EQ(recovery->Restore(), QString());
        EXPECT_FALSE(recovery->Pending());

        const QString file = QString::fromUtf8(test.file).isEmpty()
                                 ? QString()
                                 : folder + u'/' + QString::fromUtf8(test.file);
        EXPECT_EQ(tableFile->FileName(), file);
        ASSERT_FALSE(fileChanged.isEmpty());
        EXPECT_EQ(fileChanged.back()[0].toString(), file);
        EXPECT_TRUE(Book().Modified());
        const WorkbookData after = Book().Snapshot();
        ExpectTableGoesOnFrom(before, after);
        const std::vector<int> restored = LogNumbers(after);
        ASSERT_FALSE(restored.empty());
        EXPECT_EQ(restored.back(), kHeld) << "the held impulse after the restored ones";
        EXPECT_EQ(restored.size(), LogNumbers(before).size() + 1);

        if (!file.isEmpty()) {
            ASSERT_TRUE(tableFile->SaveTo(file));
            EXPECT_EQ(FileNumbers(file), restored);
        }
        Stop();
    }
}

// Killed again before a save: the second restore gives back the table as the second run
// had it.
TEST_F(RaceRecoveryTest, ASecondCrashBeforeASaveLosesNothing) {
    Start();
    ASSERT_TRUE(tableFile->SaveAs(Path("race.xls")));
    for (int n = 1; n <= 30; ++n) {
        Take(n, n % 3);
        if (n == 12) {
            ASSERT_TRUE(tableFile->SaveTo(tableFile->FileName()));
        }
    }
    Crash();
    Start(PreviousLog());
    TakeHeld();
    ASSERT_EQ(recovery->Restore(), QString());
    const WorkbookData before = Book().Snapshot();
    ASSERT_EQ(LogNumbers(before), Range(1, 31));
    Crash();

    Start(PreviousLog());
    ASSERT_TRUE(recovery->Pending());
    ASSERT_EQ(recovery->Restore(), QString());
    std::vector<int> numbers = TableNumbers();
    std::vector<int> sorted = numbers;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, Range(1, 31)) << "every impulse, once";
    EXPECT_EQ(numbers, Range(1, 31)) << "in the order they were placed";
    const WorkbookData after = Book().Snapshot();
    for (std::size_t s = 0; s < 2; ++s) {
        EXPECT_EQ(Cells(after.sheets[s]), Cells(before.sheets[s])) << "sheet " << s + 1;
    }
}

// The first run's full table found no folder, so its journal ends before the full table:
// the restore fills the table again and goes on in a new workbook, while an impulse waits
// for the question. Killed once more, every impulse is in a file or in the table.
TEST_F(RaceRecoveryTest, ARestoreThatFillsTheTableKeepsTheHeldImpulseThroughASecondCrash) {
    const QString folder = Path("race");
    const QString away = Path("race-away");
    QDir().mkpath(folder);
    Start();
    ASSERT_TRUE(tableFile->SaveAs(folder + QStringLiteral("/race.xls")));
    FillLogSheet(2);
    ASSERT_TRUE(tableFile->SaveTo(tableFile->FileName()));
    // The stick is pulled: neither its folder nor the documents folder takes a file.
    ASSERT_TRUE(QDir().rename(folder, away));
    WriteBytes(folder, "x");
    docs = Path("docs-file");
    WriteBytes(docs, "x");
    TakeRange(1, 5);  // 3 finds the table full
    QCoreApplication::processEvents();
    Crash();

    QFile::remove(folder);
    ASSERT_TRUE(QDir().rename(away, folder));
    QFile::remove(docs);
    Start(PreviousLog());
    ASSERT_TRUE(recovery->Pending());
    ASSERT_EQ(recovery->Current()->unsaved.size(), 5u);
    TakeHeld();
    ASSERT_EQ(recovery->Restore(), QString());
    ASSERT_EQ(TableNumbers(), (std::vector<int>{3, 4, 5, kHeld}));
    Crash();

    Start(PreviousLog());
    ASSERT_TRUE(recovery->Pending());
    (void)recovery->Restore();
    std::vector<int> numbers = TableNumbers();
    for (const int n : FileNumbers(folder + QStringLiteral("/race.xls"))) {
        if (n > 0) {
            numbers.push_back(n);
        }
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, kHeld}))
        << "table: " << ::testing::PrintToString(TableNumbers());
}

TEST_F(RaceRecoveryTest, ARestoreWhoseFileIsGoneSaysWhyAndPlacesTheImpulses) {
    Start();
    ASSERT_TRUE(tableFile->SaveAs(Path("race.xls")));
    for (int n = 1; n <= 30; ++n) {
        Take(n, n % 3);
        if (n == 12) {
            ASSERT_TRUE(tableFile->SaveTo(tableFile->FileName()));
        }
    }
    Crash();
    QFile::remove(Path("race.xls"));
    Start(PreviousLog());
    TakeHeld();
    EXPECT_FALSE(recovery->Restore().isEmpty());
    EXPECT_FALSE(recovery->Pending());
    EXPECT_EQ(TableNumbers(), Range(13, 31));
    Take(32);
    EXPECT_EQ(TableNumbers().back(), 32) << "placing goes on";
}

TEST_F(RaceRecoveryTest, DismissedRecoveryLeavesTheTableEmptyAndIsNotOfferedAgain) {
    Start();
    ASSERT_TRUE(tableFile->SaveAs(Path("race.xls")));
    TakeRange(1, 30);
    Crash();
    Start(PreviousLog());
    ASSERT_TRUE(recovery->Pending());
    Take(99);
    EXPECT_EQ(Book().LastRow(kLogSheet), 0);
    recovery->Dismiss();
    EXPECT_FALSE(recovery->Pending());
    EXPECT_TRUE(tableFile->FileName().isEmpty());
    EXPECT_EQ(TableNumbers(), (std::vector<int>{99}));
    Take(100);
    EXPECT_EQ(TableNumbers(), (std::vector<int>{99, 100})) << "placing goes on";
    EXPECT_EQ(FileNumbers(Path("race.xls")), std::vector<int>{}) << "the file stays as it was";

    Stop();  // a proper end
    Start(PreviousLog());
    EXPECT_FALSE(recovery->Pending());
    Take(1);
    EXPECT_EQ(TableNumbers(), (std::vector<int>{1}));
}

}  // namespace
}  // namespace harvel::race_test
