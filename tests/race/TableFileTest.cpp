// The race's file: full tables, saves, autosave, Clear Table and Open.
#include "race/RaceFixture.h"

namespace harvel::race_test {
namespace {

class TableFileTest : public RaceFixture {};

// --- Full sheets ----------------------------------------------------------------------

TEST_F(TableFileTest, AFullSheetMidStreamGoesOnInANewWorkbookBesideItsFile) {
    // logFull picks which sheet is brought to two rows short of its end. named decides whether a
    // SaveAs gives the race a file first; without one, the continuation is written in docs.
    struct Case {
        const char* name;
        bool logFull;  // else the pairing sheet
        bool named;
    };
    for (const Case& test : {Case{"log sheet full, named file", true, true},
                             Case{"pairing sheet full, named file", false, true},
                             Case{"log sheet full, no file yet", true, false}}) {
        SCOPED_TRACE(test.name);
        // Each case gets a folder and documents folder of its own, so a file from an earlier case
        // is never counted as a taken name.
        const QString folder = Path(test.name);
        docs = folder + QStringLiteral("/docs");
        QDir().mkpath(docs);
        Start();
        const QString named = folder + QStringLiteral("/race.xls");
        if (test.named) {
            ASSERT_TRUE(tableFile->SaveAs(named));
        }
        // Two rows left: impulses 1 and 2 fit, 3 finds the table full.
        std::vector<int> fullLog;
        if (test.logFull) {
            FillLogSheet(2);
            fullLog = Joined(Filler(1, kMaxRow - 2), {1, 2});
        } else {
            // For the pairing case, one pairing cell is written at kMaxRow - 2 and DayTimeRow is
            // set there, so the pairing sheet is the one that runs out. The log sheet then holds
            // only impulses 1 and 2.
            Book().SetTextAt(kPairingSheet, kMaxRow - 2, 2, QStringLiteral("9:59:59.0000"));
            race->Table().DayTimeRow = kMaxRow - 2;
            fullLog = {1, 2};
        }
        // The spies are attached before the impulses so they catch the signals the continuation
        // sends.
        QSignalSpy continued(tableFile.get(), &TableFile::continued);
        QSignalSpy fileChanged(tableFile.get(), &TableFile::fileChanged);
        QSignalSpy saveFailed(tableFile.get(), &TableFile::saveFailed);
        TakeRange(1, 5);
        QCoreApplication::processEvents();

        // After the continuation, FileName is the new workbook: beside the named file with "-2",
        // or an automatic name in docs that also ends in "-2".
        const QString next = tableFile->FileName();
        if (test.named) {
            EXPECT_EQ(next, folder + QStringLiteral("/race-2.xls"));
        } else {
            EXPECT_EQ(QFileInfo(next).path(), docs);
            EXPECT_TRUE(QFileInfo(next).fileName().startsWith(QStringLiteral("Harvel ")));
            EXPECT_TRUE(next.endsWith(QStringLiteral("-2.xls"))) << next.toStdString();
        }
        // ContinuedIn gives the bare file name, not the full path.
        EXPECT_EQ(tableFile->ContinuedIn(), QFileInfo(next).fileName());
        ASSERT_EQ(continued.size(), 1);
        EXPECT_EQ(continued[0][0].toString(), next);
        ASSERT_FALSE(fileChanged.isEmpty());
        EXPECT_EQ(fileChanged.back()[0].toString(), next);
        EXPECT_TRUE(saveFailed.isEmpty());

        // The full table in its file, the race on in row 1 of both sheets.
        const QString fullFile = test.named ? named : next.left(next.size() - 6) + ".xls";
        const WorkbookData full = ReadXls(fullFile);
        EXPECT_EQ(LogNumbers(full), fullLog);
        if (!test.logFull) {
            // In the pairing case, the first sheet's last cell must be on kMaxRow, which shows the
            // pairing sheet was filled to its end before the race went on.
            EXPECT_EQ(full.sheets[0].cells.back().row, kMaxRow);
        }
        // Impulse 3 found the table full, so 3, 4 and 5 start the new table at row 1. The log
        // sheet keeps its headings, with "Time" in column 5.
        EXPECT_EQ(TableNumbers(), (std::vector<int>{3, 4, 5}));
        EXPECT_FALSE(Book().TextAt(kPairingSheet, 1, 2).isEmpty());
        EXPECT_EQ(Book().HeadingAt(kLogSheet, 5), QStringLiteral("Time"));
        // The new table is modified because its impulses are not yet in next. The SaveTo below
        // writes them, and FileNumbers then checks them.
        EXPECT_TRUE(Book().Modified());

        ASSERT_TRUE(tableFile->SaveTo(next));
        EXPECT_EQ(FileNumbers(next), (std::vector<int>{3, 4, 5}));
        Stop();
    }
}

// The race counts on from its first file: a second full table never writes over the first
// continuation.
TEST_F(TableFileTest, ASecondFullTableGoesOnInTheThirdFile) {
    Start();
    ASSERT_TRUE(tableFile->SaveAs(Path("race.xls")));
    // One row is left: impulse 1 fits, and 2 finds the table full and goes on in race-2.xls.
    FillLogSheet(1);
    TakeRange(1, 2);
    ASSERT_EQ(tableFile->FileName(), Path("race-2.xls"));
    FillLogSheet(1, 2);
    TakeRange(3, 4);
    // The third file is counted on from the race's first file as race-3.xls, not race-2-2.xls as
    // ContinuationFileName would give for race-2.xls.
    EXPECT_EQ(tableFile->FileName(), Path("race-3.xls"));
    EXPECT_EQ(tableFile->ContinuedIn(), QStringLiteral("race-3.xls"));
    EXPECT_EQ(FileNumbers(Path("race.xls")), Joined(Filler(1, kMaxRow - 1), {1}));
    // race-2.xls holds impulse 2, then the second filler rows, then impulse 3, which fit in its
    // last row before 4 found it full.
    EXPECT_EQ(FileNumbers(Path("race-2.xls")), Joined(Joined({2}, Filler(2, kMaxRow - 1)), {3}));
    EXPECT_EQ(TableNumbers(), (std::vector<int>{4}));
}

// As root no permission stops a write: a plain file where the folder should be does.
TEST_F(TableFileTest, AFullTableThatNoFolderTakesIsKeptUntilTheNextSave) {
    struct Case {
        const char* name;
        bool ownFolderBack;  // else only the documents folder comes back
    };
    for (const Case& test :
         {Case{"its folder comes back", true}, Case{"the documents folder comes back", false}}) {
        SCOPED_TRACE(test.name);
        const QString folder = Path(test.name);
        QDir().mkpath(folder);
        // A plain file named notafolder makes every path under it unwritable. docs is also a plain
        // file, so the fallback folder fails too.
        const QString blocked = folder + QStringLiteral("/notafolder");
        WriteBytes(blocked, "x");
        docs = folder + QStringLiteral("/docs");
        WriteBytes(docs, "x");
        QFile::remove(ZelLog::DefaultPath());  // this case's lines only
        Start();
        QString reason;
        // The save fails, but the name is still taken as the race's file: the continuation checked
        // below is named from it.
        ASSERT_FALSE(tableFile->SaveAs(blocked + QStringLiteral("/race.xls"), &reason));
        // Autosave is switched on so the test can see the failed full-table write switch it off.
        tableFile->SetAutosave(true);
        QSignalSpy saveFailed(tableFile.get(), &TableFile::saveFailed);
        QSignalSpy autosave(tableFile.get(), &TableFile::autosaveChanged);
        FillLogSheet(2);
        TakeRange(1, 50);
        QCoreApplication::processEvents();

        // Impulses 3 to 50 go into the new table without another try at the blocked file. So
        // saveFailed fires once, with the full table's path and a non-empty reason.
        ASSERT_EQ(saveFailed.size(), 1) << "once for the full table, never per impulse";
        EXPECT_EQ(saveFailed[0][0].toString(), blocked + QStringLiteral("/race.xls"));
        EXPECT_FALSE(saveFailed[0][1].toString().isEmpty());
        ASSERT_EQ(autosave.size(), 1);
        EXPECT_FALSE(autosave[0][0].toBool());
        EXPECT_FALSE(tableFile->Autosave());
        EXPECT_FALSE(tableFile->AutosaveTimer()->isActive());
        EXPECT_EQ(tableFile->FileName(), blocked + QStringLiteral("/race-2.xls"));
        // Impulses 1 and 2 are in the waiting full table; 3 to 50 are in the current one.
        EXPECT_EQ(TableNumbers(), Range(3, 50));
        // Each of the 50 impulses writes one Info line to the journal, whichever table holds it.
        // Removing the journal at the case's start keeps earlier cases' lines out of this count.
        EXPECT_EQ(DebugLog().count(QStringLiteral("\tInfo:")), 50);

        const std::vector<int> fullTable = Joined(Filler(1, kMaxRow - 2), {1, 2});
        // Once the own folder exists, a single SaveTo writes both the waiting full table as
        // race.xls and the current table as race-2.xls.
        if (test.ownFolderBack) {
            QFile::remove(blocked);
            QDir().mkpath(blocked);
            ASSERT_TRUE(tableFile->SaveTo(tableFile->FileName(), &reason)) << reason.toStdString();
            EXPECT_EQ(FileNumbers(blocked + QStringLiteral("/race.xls")), fullTable);
            EXPECT_EQ(FileNumbers(blocked + QStringLiteral("/race-2.xls")), Range(3, 50));
        } else {
            // Here the current table is saved elsewhere. The waiting full table then goes to the
            // restored docs folder under an automatic name, exactly once.
            QFile::remove(docs);
            QDir().mkpath(docs);
            ASSERT_TRUE(tableFile->SaveAs(folder + QStringLiteral("/race-new.xls"), &reason))
                << reason.toStdString();
            EXPECT_EQ(FileNumbers(folder + QStringLiteral("/race-new.xls")), Range(3, 50));
            const QStringList kept = Files(docs, QStringLiteral("Harvel *.xls"));
            ASSERT_EQ(kept.size(), 1);
            EXPECT_EQ(FileNumbers(docs + u'/' + kept[0]), fullTable);
            // Written once: a later save does not keep another copy.
            Take(51);
            ASSERT_TRUE(tableFile->SaveTo(tableFile->FileName()));
            EXPECT_EQ(Files(docs, QStringLiteral("Harvel *.xls")).size(), 1);
        }
        Stop();
    }
}

// Two full tables that wait for their folder: each must end in a file of its own, and the
// race's current file must be neither of them.
TEST_F(TableFileTest, TwoFullTablesThatNoFolderTakesEndInFilesOfTheirOwn) {
    // Both the race's folder and docs are plain files, so neither full table can be written when
    // it is found.
    const QString blocked = Path("notafolder");
    WriteBytes(blocked, "x");
    docs = Path("docs-file");
    WriteBytes(docs, "x");
    Start();
    QString reason;
    ASSERT_FALSE(tableFile->SaveAs(blocked + QStringLiteral("/race.xls"), &reason));
    FillLogSheet(1);
    TakeRange(1, 2);  // 2 finds the first table full
    FillLogSheet(1, 2);
    TakeRange(3, 4);  // 4 finds the second table full
    QCoreApplication::processEvents();
    // Only impulse 4 stays in the current table. Impulses 1 and 2 are in the first waiting table,
    // and 3 is in the second.
    ASSERT_EQ(TableNumbers(), (std::vector<int>{4}));

    QFile::remove(blocked);
    QDir().mkpath(blocked);
    // Once the folder exists, one SaveTo on the current file must write every waiting table.
    ASSERT_TRUE(tableFile->SaveTo(tableFile->FileName(), &reason)) << reason.toStdString();
    std::vector<int> numbers;
    const QStringList files = Files(blocked, QStringLiteral("*.xls"));
    for (const QString& name : files) {
        for (const int n : FileNumbers(blocked + u'/' + name)) {
            // Only positive numbers are impulses; the filler rows carry numbers that are not
            // positive.
            if (n > 0) {
                numbers.push_back(n);
            }
        }
    }
    // Sorting makes the order of files irrelevant. Exact equality with 1 to 4 means no impulse is
    // lost and none is written twice.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, Range(1, 4)) << "files: " << files.join(u' ').toStdString()
                                    << ", current: " << tableFile->FileName().toStdString();
}

// --- Saving ---------------------------------------------------------------------------

TEST_F(TableFileTest, AFailedSaveKeepsTheTableChangedAndSwitchesAutosaveOff) {
    // There are three failing targets: a missing folder, a plain file where a folder should be,
    // and a folder bearing the file's own name.
    WriteBytes(Path("notafolder"), "x");
    QDir().mkpath(Path("afolder.xls"));
    for (const char* name : {"missing/race.xls", "notafolder/race.xls", "afolder.xls"}) {
        SCOPED_TRACE(name);
        const QString path = Path(name);
        Start();
        // Take(1) leaves the table modified, so only a failed save can keep Modified true.
        Take(1);
        tableFile->SetAutosave(true);
        QSignalSpy saved(tableFile.get(), &TableFile::saved);
        QSignalSpy saveFailed(tableFile.get(), &TableFile::saveFailed);
        QSignalSpy autosave(tableFile.get(), &TableFile::autosaveChanged);

        QString reason;
        // With a reason pointer, the failure goes to the caller. The reason is filled, saveFailed
        // stays silent, and autosave is turned off with exactly one autosaveChanged(false).
        EXPECT_FALSE(tableFile->SaveTo(path, &reason));
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_TRUE(Book().Modified());
        EXPECT_FALSE(tableFile->Autosave());
        EXPECT_FALSE(tableFile->AutosaveTimer()->isActive());
        ASSERT_EQ(autosave.size(), 1);
        EXPECT_FALSE(autosave[0][0].toBool());
        EXPECT_TRUE(saveFailed.isEmpty()) << "the caller tells the reason";
        EXPECT_TRUE(saved.isEmpty());
        // No checkpoint claims the table is in that file: a crash would lose impulse 1.
        EXPECT_FALSE(DebugLog().contains(QStringLiteral(" file=") + path));

        // Without a caller to tell it, the table says it.
        tableFile->SetAutosave(true);
        // Without a reason pointer, saveFailed carries the path and the reason. Autosave is
        // switched off again, and the table stays modified.
        EXPECT_FALSE(tableFile->SaveTo(path));
        ASSERT_EQ(saveFailed.size(), 1);
        EXPECT_EQ(saveFailed[0][0].toString(), path);
        EXPECT_FALSE(saveFailed[0][1].toString().isEmpty());
        EXPECT_FALSE(tableFile->Autosave());
        EXPECT_TRUE(saved.isEmpty());
        EXPECT_TRUE(Book().Modified());
        Stop();
    }
}

TEST_F(TableFileTest, AutosaveWritesOnlyAChangedTable) {
    Start();
    QSignalSpy wanted(tableFile.get(), &TableFile::fileNameWanted);
    // On an unnamed table that has not changed, a tick neither asks for a name nor writes anything
    // into docs.
    tableFile->AutosaveTick();
    EXPECT_TRUE(wanted.isEmpty());
    EXPECT_TRUE(tableFile->FileName().isEmpty());
    EXPECT_TRUE(Files(docs, QStringLiteral("*")).isEmpty());

    ASSERT_TRUE(tableFile->SaveAs(Path("race.xls")));
    Take(1);
    ASSERT_TRUE(tableFile->SaveTo(tableFile->FileName()));
    ASSERT_FALSE(Book().Modified());
    // The file is removed after a clean save. Its absence after the tick shows that an unchanged
    // table is not written again.
    QFile::remove(Path("race.xls"));
    tableFile->AutosaveTick();
    EXPECT_FALSE(QFileInfo::exists(Path("race.xls")));

    // Once Take(2) changes the table, the tick writes both impulses to the known name without
    // asking for one.
    Take(2);
    tableFile->AutosaveTick();
    EXPECT_EQ(FileNumbers(Path("race.xls")), (std::vector<int>{1, 2}));
    EXPECT_FALSE(Book().Modified());
    EXPECT_TRUE(wanted.isEmpty());
}

// Autosave's first save asks for a name; given none, the race is kept all the same.
TEST_F(TableFileTest, AutosavesFirstTickAsksForANameAndKeepsTheRaceWithoutOne) {
    struct Case {
        const char* name;
        // answer is the name a slot saves as when fileNameWanted fires. fails marks the answer
        // that lands under notafolder.
        const char* answer;  // what a slot saves as; nullptr: no slot gives a name
        bool noDocuments;    // the documents folder is not set
        bool fails;
    };
    // A plain file named notafolder makes the fourth case's answer unwritable.
    WriteBytes(Path("notafolder"), "x");
    for (const Case& test :
         {Case{"no name given", nullptr, false, false},
          Case{"no name and no documents folder", nullptr, true, false},
          Case{"a name given", "chosen.xls", false, false},
          Case{"a name that cannot be written", "notafolder/race.xls", false, true}}) {
        SCOPED_TRACE(test.name);
        // An empty docs makes the automatic name fall back to the home folder, as checked below.
        docs = test.noDocuments ? QString() : Path(test.name);
        Start();
        if (test.answer != nullptr) {
            // The slot answers fileNameWanted by calling SaveAs inside the tick. The spy attached
            // afterwards still sees the signal.
            QObject::connect(tableFile.get(), &TableFile::fileNameWanted, race.get(),
                             [this, &test] { tableFile->SaveAs(Path(test.answer)); });
        }
        tableFile->SetAutosave(true);
        QSignalSpy wanted(tableFile.get(), &TableFile::fileNameWanted);
        QSignalSpy saveFailed(tableFile.get(), &TableFile::saveFailed);
        Take(1);
        tableFile->AutosaveTick();
        // A tick on a changed, unnamed table asks for a name exactly once, whether or not a slot
        // answers.
        ASSERT_EQ(wanted.size(), 1);

        const QString file = tableFile->FileName();
        if (test.answer != nullptr) {
            EXPECT_EQ(file, Path(test.answer));
        } else {
            EXPECT_EQ(QFileInfo(file).path(), test.noDocuments ? QDir::homePath() : docs);
            EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("Harvel ")))
                << file.toStdString();
        }
        // Each case's documents folder gets a workbook only when no name was given.
        if (!test.noDocuments) {
            EXPECT_EQ(Files(Path(test.name), QStringLiteral("*.xls")).isEmpty(),
                      test.answer != nullptr);
        }
        // The slot's SaveAs passes no reason, so the failure shows as one saveFailed. Autosave is
        // off and the table stays modified, yet the chosen name is kept as the file.
        if (test.fails) {
            EXPECT_EQ(saveFailed.size(), 1);
            EXPECT_FALSE(tableFile->Autosave());
            EXPECT_FALSE(tableFile->AutosaveTimer()->isActive());
            EXPECT_TRUE(Book().Modified());
        } else {
            EXPECT_TRUE(saveFailed.isEmpty());
            EXPECT_EQ(FileNumbers(file), (std::vector<int>{1}));
            EXPECT_FALSE(Book().Modified());
            EXPECT_TRUE(tableFile->AutosaveTimer()->isActive());
            // Asked once: the next tick writes the same file.
            Take(2);
            tableFile->AutosaveTick();
            EXPECT_EQ(wanted.size(), 1);
            EXPECT_EQ(FileNumbers(file), (std::vector<int>{1, 2}));
        }
        Stop();
    }
}

// --- Clear Table ----------------------------------------------------------------------

TEST_F(TableFileTest, ClearTableKeepsTheRaceAsACopyBesideItsFile) {
    // The test runs once with a named file and once without, where the race's file lands in docs.
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named" : "no file yet");
        docs = Path(named ? "docs-named" : "docs-unnamed");
        Start();
        if (named) {
            ASSERT_TRUE(tableFile->SaveAs(Path("race.xls")));
        }
        for (int n = 1; n <= 5; ++n) {
            Take(n, n % 2, kTen + 5000 * n);
        }
        QSignalSpy cleared(tableFile.get(), &TableFile::cleared);
        QString failedPath;
        QString reason;
        // ClearKeepingCopy saves the race to its file (in docs when unnamed), keeps a "-cleared-"
        // copy beside it, and empties both sheets. A success emits cleared once.
        ASSERT_TRUE(tableFile->ClearKeepingCopy(failedPath, reason)) << reason.toStdString();
        EXPECT_EQ(cleared.size(), 1);
        EXPECT_EQ(Book().LastRow(kLogSheet), 0);
        EXPECT_EQ(Book().LastRow(kPairingSheet), 0);

        const QString file = tableFile->FileName();
        if (named) {
            EXPECT_EQ(file, Path("race.xls"));
        } else {
            EXPECT_EQ(QFileInfo(file).path(), docs);
        }
        // The race's own file and the copy both hold impulses 1 to 5.
        EXPECT_EQ(FileNumbers(file), Range(1, 5));
        const QString stem = QFileInfo(file).completeBaseName();
        const QStringList copies =
            Files(QFileInfo(file).path(), stem + QStringLiteral("-cleared-*.xls"));
        ASSERT_EQ(copies.size(), 1);
        // The copy's whole name must be the stem, "-cleared-", eight digits, a dash, six digits
        // and ".xls".
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                                           QRegularExpression::escape(stem) +
                                           QStringLiteral("-cleared-\\d{8}-\\d{6}\\.xls")))
                        .match(copies[0])
                        .hasMatch())
            << copies[0].toStdString();
        EXPECT_EQ(FileNumbers(QFileInfo(file).path() + u'/' + copies[0]), Range(1, 5));

        // After the clear, the next impulse starts again at row 1 of the log sheet and row 1 of
        // the pairing sheet.
        Take(6, 1, kTen + 90000);
        EXPECT_EQ(Book().TextAt(kLogSheet, 1, 2), QStringLiteral("6"));
        EXPECT_FALSE(Book().TextAt(kPairingSheet, 1, 2).isEmpty());
        EXPECT_EQ(Book().LastRow(kPairingSheet), 1);
        Stop();
    }
}

TEST_F(TableFileTest, AClearThatCannotKeepTheRaceChangesNothing) {
    Start();
    ASSERT_TRUE(tableFile->SaveAs(Path("race.xls")));
    TakeRange(1, 3);
    QFile::remove(Path("race.xls"));
    // A folder at race.xls makes the save that comes before the clear fail.
    ASSERT_TRUE(QDir().mkdir(Path("race.xls")));
    // The sheets and the TableState are captured so the test can show that the failed clear
    // changed neither.
    const WorkbookData before = Book().Snapshot();
    const TableState state = race->Table();
    QSignalSpy cleared(tableFile.get(), &TableFile::cleared);

    QString failedPath;
    QString reason;
    // failedPath names the path that could not be written, and the reason says it is a folder.
    // cleared is never emitted.
    EXPECT_FALSE(tableFile->ClearKeepingCopy(failedPath, reason));
    EXPECT_EQ(failedPath, Path("race.xls"));
    EXPECT_TRUE(reason.contains(QLatin1String("is a folder"))) << reason.toStdString();
    EXPECT_TRUE(cleared.isEmpty());
    const WorkbookData after = Book().Snapshot();
    for (std::size_t s = 0; s < 2; ++s) {
        EXPECT_EQ(Cells(after.sheets[s]), Cells(before.sheets[s])) << "sheet " << s + 1;
    }
    EXPECT_TRUE(race->Table() == state);
    EXPECT_EQ(tableFile->FileName(), Path("race.xls"));
    EXPECT_TRUE(Book().Modified());
    // No cleared copy is left anywhere under the test root.
    EXPECT_TRUE(Files(env.Root(), QStringLiteral("race-cleared-*")).isEmpty());
    // Placing goes on below rows 1 to 3 as if no clear had been tried.
    Take(4);
    EXPECT_EQ(TableNumbers(), Range(1, 4));
}

// Impulses that come while Clear Table saves the race are in no file yet: they go into
// the cleared table, never cleared with the rest. The window holds placing around the
// command; the race table's own command must not lose them either.
TEST_F(TableFileTest, ImpulsesDuringClearTablesSaveGoIntoTheClearedTable) {
    for (const bool held : {true, false}) {
        // In the held case, a Hold spans the command as the window does. Otherwise the race
        // table's own command must keep the impulses.
        SCOPED_TRACE(held ? "held as the window does" : "the race table alone");
        const QString folder = Path(held ? "held" : "alone");
        QDir().mkpath(folder);
        Start();
        ASSERT_TRUE(tableFile->SaveAs(folder + QStringLiteral("/race.xls")));
        // With this many filler rows, the save is still running when the zero-delay timer fires,
        // so 501 and 502 arrive mid-save.
        FillLogSheet(kMaxRow - 40000);
        Take(1);
        QTimer::singleShot(0, [this] { TakeRange(501, 502); });
        QString failedPath;
        QString reason;
        {
            // The optional creates the hold only in the held case and ends it at the closing
            // brace, before the events are processed.
            std::optional<RaceTable::Hold> hold;
            if (held) {
                hold.emplace(*race);
            }
            ASSERT_TRUE(tableFile->ClearKeepingCopy(failedPath, reason)) << reason.toStdString();
        }
        QCoreApplication::processEvents();
        const QStringList copies = Files(folder, QStringLiteral("race-cleared-*.xls"));
        ASSERT_EQ(copies.size(), 1);
        // The copy holds the filler rows and impulse 1 only. Impulses 501 and 502 came during the
        // save, so they stay in the cleared table.
        EXPECT_EQ(FileNumbers(folder + u'/' + copies[0]), Joined(Filler(1, 40000), {1}));
        EXPECT_EQ(TableNumbers(), (std::vector<int>{501, 502}));
        Stop();
    }
}

// --- Open -----------------------------------------------------------------------------

SheetData Sheet(const char* name, std::vector<std::pair<int, int>> rowsAndCols) {
    // Column 2 gets the negative row number and other columns "9:00", so every column-2 cell reads
    // as a filler number.
    SheetData sheet{QString::fromUtf8(name), {}, {}};
    for (const auto& [row, col] : rowsAndCols) {
        sheet.cells.push_back(
            {row, col, col == 2 ? QString::number(-row) : QStringLiteral("9:00")});
    }
    return sheet;
}

TEST_F(TableFileTest, AnOpenedTableGoesOnBelowItsRows) {
    struct Case {
        const char* name;
        std::optional<WorkbookData> data;  // none: a file the race table saved
        int logRow;                        // where the next impulse goes
        int pairingRow;
    };
    // The next row follows the last used row of each sheet, and gaps are kept. For example,
    // DayTime's rows 1 to 3 give pairing row 4, and LastDetection's last row 10 gives log row 11.
    // A lone sheet is read as the pairing sheet, so rows 1 and 2 give pairing row 3 and an empty
    // log. The race table's own file with three impulses gives 4 and 4.
    const Case cases[] = {
        {"rows in both sheets",
         WorkbookData{{Sheet("DayTime", {{1, 2}, {2, 1}, {3, 2}}),
                       Sheet("LastDetection", {{1, 2}, {2, 2}, {3, 2}, {4, 2}})}},
         5, 4},
        {"gaps inside the data",
         WorkbookData{
             {Sheet("DayTime", {{2, 2}, {7, 3}}), Sheet("LastDetection", {{1, 2}, {10, 2}})}},
         11, 8},
        {"one sheet only", WorkbookData{{Sheet("Results", {{1, 2}, {2, 2}})}}, 1, 3},
        {"saved by a race table", std::nullopt, 4, 4},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString path = Path(QString::fromUtf8(test.name) + QStringLiteral(".xls"));
        if (test.data) {
            WriteXls(*test.data, path);
        } else {
            Start();
            TakeRange(1, 3);
            ASSERT_TRUE(tableFile->SaveAs(path));
        }
        Start();
        QSignalSpy opened(race.get(), &RaceTable::opened);
        QSignalSpy reading(tableFile.get(), &TableFile::readingEnded);
        QString reason;
        // ReadApart reads the file without touching the table and emits readingEnded once. Open
        // then puts the data in place, takes the path as the file and emits opened.
        const std::optional<WorkbookData> data = tableFile->ReadApart(path, reason);
        ASSERT_TRUE(data) << reason.toStdString();
        EXPECT_EQ(reading.size(), 1);
        tableFile->Open(path, *data);
        EXPECT_EQ(opened.size(), 1);
        EXPECT_EQ(tableFile->FileName(), path);
        EXPECT_EQ(race->Table().LastDetectionRow, test.logRow);
        EXPECT_EQ(race->Table().DayTimeRow, test.pairingRow);
        const WorkbookData before = Book().Snapshot();

        // The next impulse must land on the rows computed above, and the rest of the table must go
        // on unchanged from before.
        Take(9, 1, kTen + 90000);
        EXPECT_EQ(Book().TextAt(kLogSheet, test.logRow, 2), QStringLiteral("9"));
        EXPECT_FALSE(Book().TextAt(kPairingSheet, test.pairingRow, 2).isEmpty());
        ExpectTableGoesOnFrom(before, Book().Snapshot());
        Stop();
    }
}

// The window holds placing from the read to the table in place: what comes meanwhile is
// logged at once and goes below the opened rows.
TEST_F(TableFileTest, ImpulsesDuringAHeldOpenGoBelowTheOpenedRows) {
    SheetData log{QStringLiteral("LastDetection"), {}, {}};
    // Forty thousand log rows keep the read running long enough for the timer's impulses to arrive
    // during it.
    for (int row = 1; row <= 40000; ++row) {
        log.cells.push_back({row, 2, QString::number(-row)});
    }
    WriteXls(WorkbookData{{SheetData{QStringLiteral("DayTime"), {}, {}}, log}}, Path("big.xls"));
    Start();
    Take(7);  // in the table that the file replaces
    QTimer::singleShot(0, [this] { TakeRange(1, 2); });
    {
        // The hold spans both the read and the Open. Impulses 1 and 2 go to the journal at once
        // and are placed only after Open, below the opened rows.
        RaceTable::Hold hold(*race);
        QString reason;
        const auto data = tableFile->ReadApart(Path("big.xls"), reason);
        ASSERT_TRUE(data) << reason.toStdString();
        tableFile->Open(Path("big.xls"), *data);
    }
    QCoreApplication::processEvents();
    // Impulse 7 went with the table the file replaced, so only the file's filler rows and then 1
    // and 2 remain.
    EXPECT_EQ(TableNumbers(), Joined(Filler(1, 40000), {1, 2}));
    const QString journal = DebugLog();
    EXPECT_TRUE(journal.contains(LogLine(1)));
    EXPECT_TRUE(journal.contains(LogLine(2)));
}

TEST_F(TableFileTest, AFileThatIsNoWorkbookIsNotReadAndChangesNothing) {
    struct Case {
        const char* name;
        std::optional<QByteArray> bytes;  // none: no such file
    };
    // Each case is named for what its bytes hold; none of them is a readable workbook.
    const Case cases[] = {
        {"an HTML page", QByteArray("<html><body><table><tr><td>10:00</td></tr></table></html>")},
        {"a zipped workbook", QByteArray("PK\x03\x04\x14\x00\x06\x00", 8) + QByteArray(400, 'z')},
        {"an empty file", QByteArray()},
        {"a cut compound file",
         QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\0')},
        {"no such file", std::nullopt},
    };
    Start();
    ASSERT_TRUE(tableFile->SaveAs(Path("race.xls")));
    TakeRange(1, 2);
    const WorkbookData before = Book().Snapshot();
    const TableState state = race->Table();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString path = Path("results.xls");
        // Removing the file first keeps a previous case's bytes from lingering. In the last case,
        // nothing is written at all.
        QFile::remove(path);
        if (test.bytes) {
            WriteBytes(path, *test.bytes);
        }
        QSignalSpy ended(tableFile.get(), &TableFile::readingEnded);
        QString reason;
        // Each failed read returns no data with a reason and still emits readingEnded once. The
        // sheets, the TableState, the file name and the Modified flag stay as they were.
        EXPECT_FALSE(tableFile->ReadApart(path, reason));
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_EQ(ended.size(), 1);
        const WorkbookData after = Book().Snapshot();
        for (std::size_t s = 0; s < 2; ++s) {
            EXPECT_EQ(Cells(after.sheets[s]), Cells(before.sheets[s]));
        }
        EXPECT_TRUE(race->Table() == state);
        EXPECT_EQ(tableFile->FileName(), Path("race.xls"));
        EXPECT_TRUE(Book().Modified());
    }
}

}  // namespace
}  // namespace harvel::race_test
