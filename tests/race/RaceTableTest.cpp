// The race table without any window: full sheets, failed saves, holds, autosave, Clear
// Table, Open and a crash's unsaved impulses. No time is ever lost or overwritten.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "device/Impulse.h"
#include "race/ImpulsePlacement.h"
#include "race/JournalLines.h"
#include "race/RaceTable.h"
#include "support/FileBytes.h"
#include "support/ScratchEnvironment.h"
#include "tools/ZelLog.h"
#include "workbook/Workbook.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

using test::ReadBytes;
using test::WriteBytes;

constexpr int kMaxRow = Workbook::kMaxRow;
constexpr int kTen = 360000000;  // 10:00:00

// Impulse n of a stream: 0.07 s apart, inside the pairing window of its channel.
Impulse I(int number, int channel = 1, int time = -1) {
    return Impulse{' ',
                   number,
                   channel,
                   ' ',
                   time < 0 ? kTen + 700 * number : time,
                   "line " + std::to_string(number)};
}

// Start numbers in the log sheet, in row order.
std::vector<int> LogNumbers(const WorkbookData& data) {
    std::vector<int> numbers;
    if (data.sheets.size() < 2) {
        return numbers;
    }
    for (const auto& cell : data.sheets[1].cells) {
        if (cell.col == 2) {
            numbers.push_back(cell.text.toInt());
        }
    }
    return numbers;
}

std::vector<int> FileNumbers(const QString& path) {
    return LogNumbers(ReadXls(path));
}

std::vector<int> Range(int from, int to) {
    std::vector<int> numbers(static_cast<std::size_t>(std::max(0, to - from + 1)));
    std::iota(numbers.begin(), numbers.end(), from);
    return numbers;
}

std::vector<int> Joined(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::tuple<int, int, std::string>> Cells(const SheetData& sheet) {
    std::vector<std::tuple<int, int, std::string>> cells;
    for (const auto& cell : sheet.cells) {
        cells.emplace_back(cell.row, cell.col, cell.text.toString().toStdString());
    }
    return cells;
}

// Every cell of `before` is in `after` as it was; `after` only adds cells below.
void ExpectTableGoesOnFrom(const WorkbookData& before, const WorkbookData& after) {
    ASSERT_EQ(before.sheets.size(), after.sheets.size());
    for (std::size_t s = 0; s < before.sheets.size(); ++s) {
        SCOPED_TRACE("sheet " + std::to_string(s + 1));
        const auto a = Cells(before.sheets[s]);
        auto b = Cells(after.sheets[s]);
        ASSERT_GE(b.size(), a.size());
        b.resize(a.size());
        EXPECT_EQ(a, b);
    }
}

class RaceTableTest : public ::testing::Test {
protected:
    RaceTableTest() : docs(Path("docs")) { QDir().mkpath(docs); }

    // A run of the program: start-up as the main window does it; `previousLog` is what
    // the last run left in the debug log.
    void Start(const QByteArray& previousLog = {}) {
        race.reset();
        log = std::make_unique<ZelLog>();
        race = std::make_unique<RaceTable>(*log, [this] { return docs; });
        race->BeginStartUp(previousLog);
        race->SetUpSheets(QStringLiteral("DayTime"), QStringLiteral("LastDetection"));
        race->WriteColumnHeaders();
        race->EndStartUp();
    }
    // A proper end: the log gets its closing line.
    void Stop() {
        race.reset();
        log.reset();
    }
    // A killed program: the log as it stood, without the closing line.
    void Crash() {
        const QByteArray bytes = ReadBytes(ZelLog::DefaultPath());
        Stop();
        WriteBytes(ZelLog::DefaultPath(), bytes);
    }
    // What the next start reads before it writes: the log's backup, then the log.
    [[nodiscard]] static QByteArray PreviousLog() {
        return ReadBytes(ZelLog::DefaultPath() + QStringLiteral(".bak")) +
               ReadBytes(ZelLog::DefaultPath());
    }

    [[nodiscard]] QString Path(const QString& name) const { return env.Root() + u'/' + name; }
    [[nodiscard]] QString Path(const char* name) const { return Path(QString::fromUtf8(name)); }
    Workbook& Book() { return race->Book(); }
    [[nodiscard]] std::vector<int> TableNumbers() const {
        return LogNumbers(race->Book().Snapshot());
    }
    void Take(int number, int channel = 1, int time = -1) { race->Take(I(number, channel, time)); }
    void TakeRange(int from, int to) {
        for (int n = from; n <= to; ++n) {
            Take(n);
        }
    }
    // The log sheet filled with negative numbers from `from` up to `rowsLeft` rows before
    // its end, as after opening a long race.
    void FillLogSheet(int rowsLeft, int from = 1) {
        for (int row = from; row <= kMaxRow - rowsLeft; ++row) {
            Book().SetTextAt(kLogSheet, row, 2, QString::number(-row));
        }
        race->Table().LastDetectionRow = kMaxRow - rowsLeft + 1;
    }
    [[nodiscard]] static std::vector<int> Filler(int from, int to) {
        std::vector<int> numbers;
        for (int row = from; row <= to; ++row) {
            numbers.push_back(-row);
        }
        return numbers;
    }
    [[nodiscard]] static QString DebugLog() {
        return QString::fromUtf8(ReadBytes(ZelLog::DefaultPath()));
    }
    [[nodiscard]] static QString LogLine(int number) {
        return QString::fromStdString(ImpulseLogLine(I(number)));
    }
    [[nodiscard]] static QStringList Files(const QString& folder, const QString& pattern) {
        return QDir(folder).entryList({pattern}, QDir::Files);
    }

    test::ScratchEnvironment env;
    QString docs;
    std::unique_ptr<ZelLog> log;
    std::unique_ptr<RaceTable> race;
};

// --- Full sheets ----------------------------------------------------------------------

TEST_F(RaceTableTest, AFullSheetMidStreamGoesOnInANewWorkbookBesideItsFile) {
    struct Case {
        const char* name;
        bool logFull;  // else the pairing sheet
        bool named;
    };
    for (const Case& test : {Case{"log sheet full, named file", true, true},
                             Case{"pairing sheet full, named file", false, true},
                             Case{"log sheet full, no file yet", true, false}}) {
        SCOPED_TRACE(test.name);
        const QString folder = Path(test.name);
        docs = folder + QStringLiteral("/docs");
        QDir().mkpath(docs);
        Start();
        const QString named = folder + QStringLiteral("/race.xls");
        if (test.named) {
            ASSERT_TRUE(race->SaveAs(named));
        }
        // Two rows left: impulses 1 and 2 fit, 3 finds the table full.
        std::vector<int> fullLog;
        if (test.logFull) {
            FillLogSheet(2);
            fullLog = Joined(Filler(1, kMaxRow - 2), {1, 2});
        } else {
            Book().SetTextAt(kPairingSheet, kMaxRow - 2, 2, QStringLiteral("9:59:59.0000"));
            race->Table().DayTimeRow = kMaxRow - 2;
            fullLog = {1, 2};
        }
        QSignalSpy continued(race.get(), &RaceTable::continued);
        QSignalSpy fileChanged(race.get(), &RaceTable::fileChanged);
        QSignalSpy saveFailed(race.get(), &RaceTable::saveFailed);
        TakeRange(1, 5);
        QCoreApplication::processEvents();

        const QString next = race->FileName();
        if (test.named) {
            EXPECT_EQ(next, folder + QStringLiteral("/race-2.xls"));
        } else {
            EXPECT_EQ(QFileInfo(next).path(), docs);
            EXPECT_TRUE(QFileInfo(next).fileName().startsWith(QStringLiteral("Harvel ")));
            EXPECT_TRUE(next.endsWith(QStringLiteral("-2.xls"))) << next.toStdString();
        }
        EXPECT_EQ(race->ContinuedIn(), QFileInfo(next).fileName());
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
            EXPECT_EQ(full.sheets[0].cells.back().row, kMaxRow);
        }
        EXPECT_EQ(TableNumbers(), (std::vector<int>{3, 4, 5}));
        EXPECT_FALSE(Book().TextAt(kPairingSheet, 1, 2).isEmpty());
        EXPECT_EQ(Book().HeadingAt(kLogSheet, 5), QStringLiteral("Time"));
        EXPECT_TRUE(Book().Modified());

        ASSERT_TRUE(race->SaveTo(next));
        EXPECT_EQ(FileNumbers(next), (std::vector<int>{3, 4, 5}));
        Stop();
    }
}

// The race counts on from its first file: a second full table never writes over the first
// continuation.
TEST_F(RaceTableTest, ASecondFullTableGoesOnInTheThirdFile) {
    Start();
    ASSERT_TRUE(race->SaveAs(Path("race.xls")));
    FillLogSheet(1);
    TakeRange(1, 2);
    ASSERT_EQ(race->FileName(), Path("race-2.xls"));
    FillLogSheet(1, 2);
    TakeRange(3, 4);
    EXPECT_EQ(race->FileName(), Path("race-3.xls"));
    EXPECT_EQ(race->ContinuedIn(), QStringLiteral("race-3.xls"));
    EXPECT_EQ(FileNumbers(Path("race.xls")), Joined(Filler(1, kMaxRow - 1), {1}));
    EXPECT_EQ(FileNumbers(Path("race-2.xls")), Joined(Joined({2}, Filler(2, kMaxRow - 1)), {3}));
    EXPECT_EQ(TableNumbers(), (std::vector<int>{4}));
}

// As root no permission stops a write: a plain file where the folder should be does.
TEST_F(RaceTableTest, AFullTableThatNoFolderTakesIsKeptUntilTheNextSave) {
    struct Case {
        const char* name;
        bool ownFolderBack;  // else only the documents folder comes back
    };
    for (const Case& test :
         {Case{"its folder comes back", true}, Case{"the documents folder comes back", false}}) {
        SCOPED_TRACE(test.name);
        const QString folder = Path(test.name);
        QDir().mkpath(folder);
        const QString blocked = folder + QStringLiteral("/notafolder");
        WriteBytes(blocked, "x");
        docs = folder + QStringLiteral("/docs");
        WriteBytes(docs, "x");
        QFile::remove(ZelLog::DefaultPath());  // this case's lines only
        Start();
        QString reason;
        ASSERT_FALSE(race->SaveAs(blocked + QStringLiteral("/race.xls"), &reason));
        race->SetAutosave(true);
        QSignalSpy saveFailed(race.get(), &RaceTable::saveFailed);
        QSignalSpy autosave(race.get(), &RaceTable::autosaveChanged);
        FillLogSheet(2);
        TakeRange(1, 50);
        QCoreApplication::processEvents();

        ASSERT_EQ(saveFailed.size(), 1) << "once for the full table, never per impulse";
        EXPECT_EQ(saveFailed[0][0].toString(), blocked + QStringLiteral("/race.xls"));
        EXPECT_FALSE(saveFailed[0][1].toString().isEmpty());
        ASSERT_EQ(autosave.size(), 1);
        EXPECT_FALSE(autosave[0][0].toBool());
        EXPECT_FALSE(race->Autosave());
        EXPECT_FALSE(race->AutosaveTimer()->isActive());
        EXPECT_EQ(race->FileName(), blocked + QStringLiteral("/race-2.xls"));
        EXPECT_EQ(TableNumbers(), Range(3, 50));
        EXPECT_EQ(DebugLog().count(QStringLiteral("\tInfo:")), 50);

        const std::vector<int> fullTable = Joined(Filler(1, kMaxRow - 2), {1, 2});
        if (test.ownFolderBack) {
            QFile::remove(blocked);
            QDir().mkpath(blocked);
            ASSERT_TRUE(race->SaveTo(race->FileName(), &reason)) << reason.toStdString();
            EXPECT_EQ(FileNumbers(blocked + QStringLiteral("/race.xls")), fullTable);
            EXPECT_EQ(FileNumbers(blocked + QStringLiteral("/race-2.xls")), Range(3, 50));
        } else {
            QFile::remove(docs);
            QDir().mkpath(docs);
            ASSERT_TRUE(race->SaveAs(folder + QStringLiteral("/race-new.xls"), &reason))
                << reason.toStdString();
            EXPECT_EQ(FileNumbers(folder + QStringLiteral("/race-new.xls")), Range(3, 50));
            const QStringList kept = Files(docs, QStringLiteral("Harvel *.xls"));
            ASSERT_EQ(kept.size(), 1);
            EXPECT_EQ(FileNumbers(docs + u'/' + kept[0]), fullTable);
            // Written once: a later save does not keep another copy.
            Take(51);
            ASSERT_TRUE(race->SaveTo(race->FileName()));
            EXPECT_EQ(Files(docs, QStringLiteral("Harvel *.xls")).size(), 1);
        }
        Stop();
    }
}

// Two full tables that wait for their folder: each must end in a file of its own, and the
// race's current file must be neither of them.
TEST_F(RaceTableTest, TwoFullTablesThatNoFolderTakesEndInFilesOfTheirOwn) {
    const QString blocked = Path("notafolder");
    WriteBytes(blocked, "x");
    docs = Path("docs-file");
    WriteBytes(docs, "x");
    Start();
    QString reason;
    ASSERT_FALSE(race->SaveAs(blocked + QStringLiteral("/race.xls"), &reason));
    FillLogSheet(1);
    TakeRange(1, 2);  // 2 finds the first table full
    FillLogSheet(1, 2);
    TakeRange(3, 4);  // 4 finds the second table full
    QCoreApplication::processEvents();
    ASSERT_EQ(TableNumbers(), (std::vector<int>{4}));

    QFile::remove(blocked);
    QDir().mkpath(blocked);
    ASSERT_TRUE(race->SaveTo(race->FileName(), &reason)) << reason.toStdString();
    std::vector<int> numbers;
    const QStringList files = Files(blocked, QStringLiteral("*.xls"));
    for (const QString& name : files) {
        for (const int n : FileNumbers(blocked + u'/' + name)) {
            if (n > 0) {
                numbers.push_back(n);
            }
        }
    }
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, Range(1, 4)) << "files: " << files.join(u' ').toStdString()
                                    << ", current: " << race->FileName().toStdString();
}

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
    ASSERT_TRUE(race->SaveAs(Path("race.xls")));
    QCoreApplication::processEvents();
    EXPECT_EQ(TableNumbers(), Joined(Filler(1, 40000), {501, 502}));
    EXPECT_TRUE(Book().Modified());
    EXPECT_EQ(FileNumbers(Path("race.xls")), Filler(1, 40000));

    ASSERT_TRUE(race->SaveTo(race->FileName()));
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
    ASSERT_TRUE(race->SaveAs(Path("race.xls")));
    QCoreApplication::processEvents();
    EXPECT_EQ(race->FileName(), Path("race-2.xls"));
    EXPECT_EQ(FileNumbers(Path("race.xls")), Joined(Filler(1, kMaxRow - 2), {1, 2}));
    EXPECT_EQ(TableNumbers(), (std::vector<int>{3}));
    const QString journal = DebugLog();
    EXPECT_GT(journal.lastIndexOf(QStringLiteral("Table continued:")),
              journal.lastIndexOf(QStringLiteral("Table saved:")));
}

// --- Saving ---------------------------------------------------------------------------

TEST_F(RaceTableTest, AFailedSaveKeepsTheTableChangedAndSwitchesAutosaveOff) {
    WriteBytes(Path("notafolder"), "x");
    QDir().mkpath(Path("afolder.xls"));
    for (const char* name : {"missing/race.xls", "notafolder/race.xls", "afolder.xls"}) {
        SCOPED_TRACE(name);
        const QString path = Path(name);
        Start();
        Take(1);
        race->SetAutosave(true);
        QSignalSpy saved(race.get(), &RaceTable::saved);
        QSignalSpy saveFailed(race.get(), &RaceTable::saveFailed);
        QSignalSpy autosave(race.get(), &RaceTable::autosaveChanged);

        QString reason;
        EXPECT_FALSE(race->SaveTo(path, &reason));
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_TRUE(Book().Modified());
        EXPECT_FALSE(race->Autosave());
        EXPECT_FALSE(race->AutosaveTimer()->isActive());
        ASSERT_EQ(autosave.size(), 1);
        EXPECT_FALSE(autosave[0][0].toBool());
        EXPECT_TRUE(saveFailed.isEmpty()) << "the caller tells the reason";
        EXPECT_TRUE(saved.isEmpty());
        // No checkpoint claims the table is in that file: a crash would lose impulse 1.
        EXPECT_FALSE(DebugLog().contains(QStringLiteral(" file=") + path));

        // Without a caller to tell it, the table says it.
        race->SetAutosave(true);
        EXPECT_FALSE(race->SaveTo(path));
        ASSERT_EQ(saveFailed.size(), 1);
        EXPECT_EQ(saveFailed[0][0].toString(), path);
        EXPECT_FALSE(saveFailed[0][1].toString().isEmpty());
        EXPECT_FALSE(race->Autosave());
        EXPECT_TRUE(saved.isEmpty());
        EXPECT_TRUE(Book().Modified());
        Stop();
    }
}

TEST_F(RaceTableTest, AutosaveWritesOnlyAChangedTable) {
    Start();
    QSignalSpy wanted(race.get(), &RaceTable::fileNameWanted);
    race->AutosaveTick();
    EXPECT_TRUE(wanted.isEmpty());
    EXPECT_TRUE(race->FileName().isEmpty());
    EXPECT_TRUE(Files(docs, QStringLiteral("*")).isEmpty());

    ASSERT_TRUE(race->SaveAs(Path("race.xls")));
    Take(1);
    ASSERT_TRUE(race->SaveTo(race->FileName()));
    ASSERT_FALSE(Book().Modified());
    QFile::remove(Path("race.xls"));
    race->AutosaveTick();
    EXPECT_FALSE(QFileInfo::exists(Path("race.xls")));

    Take(2);
    race->AutosaveTick();
    EXPECT_EQ(FileNumbers(Path("race.xls")), (std::vector<int>{1, 2}));
    EXPECT_FALSE(Book().Modified());
    EXPECT_TRUE(wanted.isEmpty());
}

// Autosave's first save asks for a name; given none, the race is kept all the same.
TEST_F(RaceTableTest, AutosavesFirstTickAsksForANameAndKeepsTheRaceWithoutOne) {
    struct Case {
        const char* name;
        const char* answer;  // what a slot saves as; nullptr: no slot gives a name
        bool noDocuments;    // the documents folder is not set
        bool fails;
    };
    WriteBytes(Path("notafolder"), "x");
    for (const Case& test :
         {Case{"no name given", nullptr, false, false},
          Case{"no name and no documents folder", nullptr, true, false},
          Case{"a name given", "chosen.xls", false, false},
          Case{"a name that cannot be written", "notafolder/race.xls", false, true}}) {
        SCOPED_TRACE(test.name);
        docs = test.noDocuments ? QString() : Path(test.name);
        Start();
        if (test.answer != nullptr) {
            QObject::connect(race.get(), &RaceTable::fileNameWanted, race.get(),
                             [this, &test] { race->SaveAs(Path(test.answer)); });
        }
        race->SetAutosave(true);
        QSignalSpy wanted(race.get(), &RaceTable::fileNameWanted);
        QSignalSpy saveFailed(race.get(), &RaceTable::saveFailed);
        Take(1);
        race->AutosaveTick();
        ASSERT_EQ(wanted.size(), 1);

        const QString file = race->FileName();
        if (test.answer != nullptr) {
            EXPECT_EQ(file, Path(test.answer));
        } else {
            EXPECT_EQ(QFileInfo(file).path(), test.noDocuments ? QDir::homePath() : docs);
            EXPECT_TRUE(QFileInfo(file).fileName().startsWith(QStringLiteral("Harvel ")))
                << file.toStdString();
        }
        if (!test.noDocuments) {
            EXPECT_EQ(Files(Path(test.name), QStringLiteral("*.xls")).isEmpty(),
                      test.answer != nullptr);
        }
        if (test.fails) {
            EXPECT_EQ(saveFailed.size(), 1);
            EXPECT_FALSE(race->Autosave());
            EXPECT_FALSE(race->AutosaveTimer()->isActive());
            EXPECT_TRUE(Book().Modified());
        } else {
            EXPECT_TRUE(saveFailed.isEmpty());
            EXPECT_EQ(FileNumbers(file), (std::vector<int>{1}));
            EXPECT_FALSE(Book().Modified());
            EXPECT_TRUE(race->AutosaveTimer()->isActive());
            // Asked once: the next tick writes the same file.
            Take(2);
            race->AutosaveTick();
            EXPECT_EQ(wanted.size(), 1);
            EXPECT_EQ(FileNumbers(file), (std::vector<int>{1, 2}));
        }
        Stop();
    }
}

// --- Clear Table ----------------------------------------------------------------------

TEST_F(RaceTableTest, ClearTableKeepsTheRaceAsACopyBesideItsFile) {
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named" : "no file yet");
        docs = Path(named ? "docs-named" : "docs-unnamed");
        Start();
        if (named) {
            ASSERT_TRUE(race->SaveAs(Path("race.xls")));
        }
        for (int n = 1; n <= 5; ++n) {
            Take(n, n % 2, kTen + 5000 * n);
        }
        QSignalSpy cleared(race.get(), &RaceTable::cleared);
        QString failedPath;
        QString reason;
        ASSERT_TRUE(race->ClearKeepingCopy(failedPath, reason)) << reason.toStdString();
        EXPECT_EQ(cleared.size(), 1);
        EXPECT_EQ(Book().LastRow(kLogSheet), 0);
        EXPECT_EQ(Book().LastRow(kPairingSheet), 0);

        const QString file = race->FileName();
        if (named) {
            EXPECT_EQ(file, Path("race.xls"));
        } else {
            EXPECT_EQ(QFileInfo(file).path(), docs);
        }
        EXPECT_EQ(FileNumbers(file), Range(1, 5));
        const QString stem = QFileInfo(file).completeBaseName();
        const QStringList copies =
            Files(QFileInfo(file).path(), stem + QStringLiteral("-cleared-*.xls"));
        ASSERT_EQ(copies.size(), 1);
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(
                                           QRegularExpression::escape(stem) +
                                           QStringLiteral("-cleared-\\d{8}-\\d{6}\\.xls")))
                        .match(copies[0])
                        .hasMatch())
            << copies[0].toStdString();
        EXPECT_EQ(FileNumbers(QFileInfo(file).path() + u'/' + copies[0]), Range(1, 5));

        Take(6, 1, kTen + 90000);
        EXPECT_EQ(Book().TextAt(kLogSheet, 1, 2), QStringLiteral("6"));
        EXPECT_FALSE(Book().TextAt(kPairingSheet, 1, 2).isEmpty());
        EXPECT_EQ(Book().LastRow(kPairingSheet), 1);
        Stop();
    }
}

TEST_F(RaceTableTest, AClearThatCannotKeepTheRaceChangesNothing) {
    Start();
    ASSERT_TRUE(race->SaveAs(Path("race.xls")));
    TakeRange(1, 3);
    QFile::remove(Path("race.xls"));
    ASSERT_TRUE(QDir().mkdir(Path("race.xls")));
    const WorkbookData before = Book().Snapshot();
    const TableState state = race->Table();
    QSignalSpy cleared(race.get(), &RaceTable::cleared);

    QString failedPath;
    QString reason;
    EXPECT_FALSE(race->ClearKeepingCopy(failedPath, reason));
    EXPECT_EQ(failedPath, Path("race.xls"));
    EXPECT_TRUE(reason.contains(QLatin1String("is a folder"))) << reason.toStdString();
    EXPECT_TRUE(cleared.isEmpty());
    const WorkbookData after = Book().Snapshot();
    for (std::size_t s = 0; s < 2; ++s) {
        EXPECT_EQ(Cells(after.sheets[s]), Cells(before.sheets[s])) << "sheet " << s + 1;
    }
    EXPECT_TRUE(race->Table() == state);
    EXPECT_EQ(race->FileName(), Path("race.xls"));
    EXPECT_TRUE(Book().Modified());
    EXPECT_TRUE(Files(env.Root(), QStringLiteral("race-cleared-*")).isEmpty());
    Take(4);
    EXPECT_EQ(TableNumbers(), Range(1, 4));
}

// Impulses that come while Clear Table saves the race are in no file yet: they go into
// the cleared table, never cleared with the rest. The window holds placing around the
// command; the race table's own command must not lose them either.
TEST_F(RaceTableTest, ImpulsesDuringClearTablesSaveGoIntoTheClearedTable) {
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "held as the window does" : "the race table alone");
        const QString folder = Path(held ? "held" : "alone");
        QDir().mkpath(folder);
        Start();
        ASSERT_TRUE(race->SaveAs(folder + QStringLiteral("/race.xls")));
        FillLogSheet(kMaxRow - 40000);
        Take(1);
        QTimer::singleShot(0, [this] { TakeRange(501, 502); });
        QString failedPath;
        QString reason;
        {
            std::optional<RaceTable::Hold> hold;
            if (held) {
                hold.emplace(*race);
            }
            ASSERT_TRUE(race->ClearKeepingCopy(failedPath, reason)) << reason.toStdString();
        }
        QCoreApplication::processEvents();
        const QStringList copies = Files(folder, QStringLiteral("race-cleared-*.xls"));
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(FileNumbers(folder + u'/' + copies[0]), Joined(Filler(1, 40000), {1}));
        EXPECT_EQ(TableNumbers(), (std::vector<int>{501, 502}));
        Stop();
    }
}

// --- Open -----------------------------------------------------------------------------

SheetData Sheet(const char* name, std::vector<std::pair<int, int>> rowsAndCols) {
    SheetData sheet{QString::fromUtf8(name), {}, {}};
    for (const auto& [row, col] : rowsAndCols) {
        sheet.cells.push_back(
            {row, col, col == 2 ? QString::number(-row) : QStringLiteral("9:00")});
    }
    return sheet;
}

TEST_F(RaceTableTest, AnOpenedTableGoesOnBelowItsRows) {
    struct Case {
        const char* name;
        std::optional<WorkbookData> data;  // none: a file the race table saved
        int logRow;                        // where the next impulse goes
        int pairingRow;
    };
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
            ASSERT_TRUE(race->SaveAs(path));
        }
        Start();
        QSignalSpy opened(race.get(), &RaceTable::opened);
        QSignalSpy reading(race.get(), &RaceTable::readingEnded);
        QString reason;
        const std::optional<WorkbookData> data = race->ReadApart(path, reason);
        ASSERT_TRUE(data) << reason.toStdString();
        EXPECT_EQ(reading.size(), 1);
        race->Open(path, *data);
        EXPECT_EQ(opened.size(), 1);
        EXPECT_EQ(race->FileName(), path);
        EXPECT_EQ(race->Table().LastDetectionRow, test.logRow);
        EXPECT_EQ(race->Table().DayTimeRow, test.pairingRow);
        const WorkbookData before = Book().Snapshot();

        Take(9, 1, kTen + 90000);
        EXPECT_EQ(Book().TextAt(kLogSheet, test.logRow, 2), QStringLiteral("9"));
        EXPECT_FALSE(Book().TextAt(kPairingSheet, test.pairingRow, 2).isEmpty());
        ExpectTableGoesOnFrom(before, Book().Snapshot());
        Stop();
    }
}

// The window holds placing from the read to the table in place: what comes meanwhile is
// logged at once and goes below the opened rows.
TEST_F(RaceTableTest, ImpulsesDuringAHeldOpenGoBelowTheOpenedRows) {
    SheetData log{QStringLiteral("LastDetection"), {}, {}};
    for (int row = 1; row <= 40000; ++row) {
        log.cells.push_back({row, 2, QString::number(-row)});
    }
    WriteXls(WorkbookData{{SheetData{QStringLiteral("DayTime"), {}, {}}, log}}, Path("big.xls"));
    Start();
    Take(7);  // in the table that the file replaces
    QTimer::singleShot(0, [this] { TakeRange(1, 2); });
    {
        RaceTable::Hold hold(*race);
        QString reason;
        const auto data = race->ReadApart(Path("big.xls"), reason);
        ASSERT_TRUE(data) << reason.toStdString();
        race->Open(Path("big.xls"), *data);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(TableNumbers(), Joined(Filler(1, 40000), {1, 2}));
    const QString journal = DebugLog();
    EXPECT_TRUE(journal.contains(LogLine(1)));
    EXPECT_TRUE(journal.contains(LogLine(2)));
}

TEST_F(RaceTableTest, AFileThatIsNoWorkbookIsNotReadAndChangesNothing) {
    struct Case {
        const char* name;
        std::optional<QByteArray> bytes;  // none: no such file
    };
    const Case cases[] = {
        {"an HTML page", QByteArray("<html><body><table><tr><td>10:00</td></tr></table></html>")},
        {"a zipped workbook", QByteArray("PK\x03\x04\x14\x00\x06\x00", 8) + QByteArray(400, 'z')},
        {"an empty file", QByteArray()},
        {"a cut compound file",
         QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\0')},
        {"no such file", std::nullopt},
    };
    Start();
    ASSERT_TRUE(race->SaveAs(Path("race.xls")));
    TakeRange(1, 2);
    const WorkbookData before = Book().Snapshot();
    const TableState state = race->Table();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QString path = Path("results.xls");
        QFile::remove(path);
        if (test.bytes) {
            WriteBytes(path, *test.bytes);
        }
        QSignalSpy ended(race.get(), &RaceTable::readingEnded);
        QString reason;
        EXPECT_FALSE(race->ReadApart(path, reason));
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_EQ(ended.size(), 1);
        const WorkbookData after = Book().Snapshot();
        for (std::size_t s = 0; s < 2; ++s) {
            EXPECT_EQ(Cells(after.sheets[s]), Cells(before.sheets[s]));
        }
        EXPECT_TRUE(race->Table() == state);
        EXPECT_EQ(race->FileName(), Path("race.xls"));
        EXPECT_TRUE(Book().Modified());
    }
}

// --- Recovery -------------------------------------------------------------------------

class RaceTableRecovery : public RaceTableTest {
protected:
    // The impulse that comes while the question is open: later than the rest, so it takes
    // a pairing row of its own below them.
    static constexpr int kHeld = 31;
    void TakeHeld() { Take(kHeld, 0, kTen + 700 * kHeld + 100000); }
};

TEST_F(RaceTableRecovery, RestoredTableIsTheOneBeforeTheCrash) {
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
            ASSERT_TRUE(race->SaveAs(folder + QStringLiteral("/race.xls")));
        }
        if (test.fullFirst) {
            FillLogSheet(2);
        }
        for (int n = 1; n <= 30; ++n) {
            Take(n, n % 3);
            if (n == test.saveAt) {
                ASSERT_TRUE(race->SaveTo(race->FileName()));
            }
        }
        const WorkbookData before = Book().Snapshot();
        Crash();

        Start(PreviousLog());
        ASSERT_TRUE(race->RecoveryPending());
        EXPECT_EQ(race->Recovery()->unsaved.size(), test.unsaved);
        TakeHeld();
        EXPECT_EQ(Book().LastRow(kLogSheet), 0) << "held until the question is answered";
        EXPECT_EQ(race->HeldImpulses(), 1u);
        QSignalSpy fileChanged(race.get(), &RaceTable::fileChanged);
        EXPECT_EQ(race->RestoreRecovery(), QString());
        EXPECT_FALSE(race->RecoveryPending());

        const QString file = QString::fromUtf8(test.file).isEmpty()
                                 ? QString()
                                 : folder + u'/' + QString::fromUtf8(test.file);
        EXPECT_EQ(race->FileName(), file);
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
            ASSERT_TRUE(race->SaveTo(file));
            EXPECT_EQ(FileNumbers(file), restored);
        }
        Stop();
    }
}

// Killed again before a save: the second restore gives back the table as the second run
// had it.
TEST_F(RaceTableRecovery, ASecondCrashBeforeASaveLosesNothing) {
    Start();
    ASSERT_TRUE(race->SaveAs(Path("race.xls")));
    for (int n = 1; n <= 30; ++n) {
        Take(n, n % 3);
        if (n == 12) {
            ASSERT_TRUE(race->SaveTo(race->FileName()));
        }
    }
    Crash();
    Start(PreviousLog());
    TakeHeld();
    ASSERT_EQ(race->RestoreRecovery(), QString());
    const WorkbookData before = Book().Snapshot();
    ASSERT_EQ(LogNumbers(before), Range(1, 31));
    Crash();

    Start(PreviousLog());
    ASSERT_TRUE(race->RecoveryPending());
    ASSERT_EQ(race->RestoreRecovery(), QString());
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
TEST_F(RaceTableRecovery, ARestoreThatFillsTheTableKeepsTheHeldImpulseThroughASecondCrash) {
    const QString folder = Path("race");
    const QString away = Path("race-away");
    QDir().mkpath(folder);
    Start();
    ASSERT_TRUE(race->SaveAs(folder + QStringLiteral("/race.xls")));
    FillLogSheet(2);
    ASSERT_TRUE(race->SaveTo(race->FileName()));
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
    ASSERT_TRUE(race->RecoveryPending());
    ASSERT_EQ(race->Recovery()->unsaved.size(), 5u);
    TakeHeld();
    ASSERT_EQ(race->RestoreRecovery(), QString());
    ASSERT_EQ(TableNumbers(), (std::vector<int>{3, 4, 5, kHeld}));
    Crash();

    Start(PreviousLog());
    ASSERT_TRUE(race->RecoveryPending());
    (void)race->RestoreRecovery();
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

TEST_F(RaceTableRecovery, ARestoreWhoseFileIsGoneSaysWhyAndPlacesTheImpulses) {
    Start();
    ASSERT_TRUE(race->SaveAs(Path("race.xls")));
    for (int n = 1; n <= 30; ++n) {
        Take(n, n % 3);
        if (n == 12) {
            ASSERT_TRUE(race->SaveTo(race->FileName()));
        }
    }
    Crash();
    QFile::remove(Path("race.xls"));
    Start(PreviousLog());
    TakeHeld();
    EXPECT_FALSE(race->RestoreRecovery().isEmpty());
    EXPECT_FALSE(race->RecoveryPending());
    EXPECT_EQ(TableNumbers(), Range(13, 31));
    Take(32);
    EXPECT_EQ(TableNumbers().back(), 32) << "placing goes on";
}

TEST_F(RaceTableRecovery, DismissedRecoveryLeavesTheTableEmptyAndIsNotOfferedAgain) {
    Start();
    ASSERT_TRUE(race->SaveAs(Path("race.xls")));
    TakeRange(1, 30);
    Crash();
    Start(PreviousLog());
    ASSERT_TRUE(race->RecoveryPending());
    Take(99);
    EXPECT_EQ(Book().LastRow(kLogSheet), 0);
    race->DismissRecovery();
    EXPECT_FALSE(race->RecoveryPending());
    EXPECT_TRUE(race->FileName().isEmpty());
    EXPECT_EQ(TableNumbers(), (std::vector<int>{99}));
    Take(100);
    EXPECT_EQ(TableNumbers(), (std::vector<int>{99, 100})) << "placing goes on";
    EXPECT_EQ(FileNumbers(Path("race.xls")), std::vector<int>{}) << "the file stays as it was";

    Stop();  // a proper end
    Start(PreviousLog());
    EXPECT_FALSE(race->RecoveryPending());
    Take(1);
    EXPECT_EQ(TableNumbers(), (std::vector<int>{1}));
}

}  // namespace
}  // namespace harvel
