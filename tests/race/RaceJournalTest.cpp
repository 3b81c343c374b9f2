// The race's journal as the next start finds it: a run per file, live runs left alone,
// whole lines only, bounded size, a full disk that loses nothing, and restores that never
// place an impulse twice or over a row the file holds.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/Impulse.h"
#include "race/ImpulsePlacement.h"
#include "race/RaceJournal.h"
#include "race/RaceRecovery.h"
#include "race/RaceTable.h"
#include "race/TableFile.h"
#include "support/FileBytes.h"
#include "support/ScratchEnvironment.h"
#include "tools/ZelLog.h"
#include "workbook/Workbook.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

using test::ReadBytes;
using test::WriteBytes;

constexpr int kTen = 360000000;  // 10:00:00

Impulse I(int number, int channel = 1) {
    return Impulse{
        ' ', number, channel, ' ', kTen + 700 * number, "line " + std::to_string(number)};
}

std::vector<int> Numbers(const std::vector<Impulse>& impulses) {
    std::vector<int> numbers;
    for (const Impulse& impulse : impulses) {
        numbers.push_back(impulse.StartNumber);
    }
    return numbers;
}

std::vector<int> Range(int from, int to) {
    std::vector<int> numbers;
    for (int n = from; n <= to; ++n) {
        numbers.push_back(n);
    }
    return numbers;
}

std::vector<int> LogNumbers(const WorkbookData& data) {
    std::vector<int> numbers;
    if (data.sheets.size() >= 2) {
        for (const auto& cell : data.sheets[1].cells) {
            if (cell.col == 2) {
                numbers.push_back(cell.text.toInt());
            }
        }
    }
    return numbers;
}

// The files a killed program leaves: copied before the run ends, put back after.
class KilledRun {
public:
    explicit KilledRun(const QString& folder) : m_folder(folder) {
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            m_files.emplace_back(folder + u'/' + name, ReadBytes(folder + u'/' + name));
        }
    }
    void LeaveBehind() const {
        for (const auto& [path, bytes] : m_files) {
            WriteBytes(path, bytes);
        }
    }

private:
    QString m_folder;
    std::vector<std::pair<QString, QByteArray>> m_files;
};

class Journal : public ::testing::Test {
protected:
    [[nodiscard]] QString Folder() const { return env.Root() + QStringLiteral("/state/journal"); }
    std::unique_ptr<RaceJournal> Run() {
        auto journal = std::make_unique<RaceJournal>(Folder());
        EXPECT_TRUE(journal->Open()) << journal->Problem().toStdString();
        return journal;
    }
    // Ends `journal` as a kill would: its files stay.
    void Kill(std::unique_ptr<RaceJournal>& journal) {
        journal->Sync();
        const KilledRun killed(Folder());
        journal.reset();
        killed.LeaveBehind();
    }
    static TableCheckpoint Saved(long long impulses, const QString& file) {
        return {TableCheckpoint::Kind::Saved, impulses, true, file, TableState{}};
    }

    test::ScratchEnvironment env;
};

TEST_F(Journal, ALiveRunIsNeverTakenForACrashedOneAndAClosedRunLeavesNothing) {
    auto live = Run();
    live->AddImpulse(I(1));
    auto other = std::make_unique<RaceJournal>(Folder());
    EXPECT_TRUE(other->CrashedRuns().empty()) << "the live run holds its lock";

    auto crashed = Run();
    crashed->AddImpulse(I(2));
    Kill(crashed);
    const auto runs = other->CrashedRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(Numbers(runs[0].unsaved), std::vector<int>{2});
    EXPECT_FALSE(runs[0].base);

    live.reset();  // closes: its file goes
    EXPECT_EQ(other->CrashedRuns().size(), 1u);
    EXPECT_EQ(QDir(Folder()).entryList({QStringLiteral("run-*.jnl")}, QDir::Files).size(), 1);
    EXPECT_EQ(QFileInfo(Folder()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

TEST_F(Journal, RunsAreOfferedOldestFirstUntilAnswered) {
    for (int run = 1; run <= 3; ++run) {
        auto journal = Run();
        journal->AddImpulse(I(run));
        Kill(journal);
    }
    auto next = Run();
    auto runs = next->CrashedRuns();
    ASSERT_EQ(runs.size(), 3u);
    for (int run = 1; run <= 3; ++run) {
        EXPECT_EQ(Numbers(runs[static_cast<std::size_t>(run - 1)].unsaved), std::vector<int>{run});
    }
    // Killed while the question about the oldest was up: all three are offered again (the
    // killed run itself left nothing unsaved).
    Kill(next);
    auto again = Run();
    const auto withImpulses = [&again] {
        auto found = again->CrashedRuns();
        std::erase_if(found, [](const auto& run) { return run.unsaved.empty(); });
        return found;
    };
    ASSERT_EQ(withImpulses().size(), 3u);
    again->Forget(withImpulses()[0].path);
    runs = withImpulses();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(Numbers(runs[0].unsaved), std::vector<int>{2});
}

// A full disk or a crash cuts a line: the cut line is no record, the lines before it are.
TEST_F(Journal, ACutLastLineIsSkipped) {
    auto journal = Run();
    for (int n = 1; n <= 3; ++n) {
        journal->AddImpulse(I(n));
    }
    Kill(journal);
    const QString path =
        Folder() + u'/' + QDir(Folder()).entryList({QStringLiteral("run-*.jnl")}, QDir::Files)[0];
    const QByteArray whole = ReadBytes(path);
    for (int cut = 1; cut < 40; ++cut) {
        WriteBytes(path, whole.left(whole.size() - cut));
        const auto runs = RaceJournal(Folder()).CrashedRuns();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(Numbers(runs[0].unsaved), (std::vector<int>{1, 2})) << "cut " << cut;
    }
}

TEST_F(Journal, OnlyTheUsersOwnRegularFilesAreRead) {
    auto journal = Run();
    journal->AddImpulse(I(1));
    Kill(journal);
    const QString path =
        Folder() + u'/' + QDir(Folder()).entryList({QStringLiteral("run-*.jnl")}, QDir::Files)[0];
    // Planted as a link to a file elsewhere: not followed.
    const QString elsewhere = env.Root() + QStringLiteral("/elsewhere.jnl");
    ASSERT_TRUE(QFile::rename(path, elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, path));
    EXPECT_TRUE(RaceJournal(Folder()).CrashedRuns().empty());
}

// What a save put in a file leaves the journal: a day-long race stays small, and a crash
// still finds exactly what came after the last save.
TEST_F(Journal, SavedImpulsesLeaveTheJournalSoItsSizeStaysBounded) {
    auto journal = Run();
    const int total = 20000;
    for (int n = 1; n <= total; ++n) {
        journal->AddImpulse(I(n));
        if (n % 50 == 0) {
            journal->AddCheckpoint(Saved(n, QStringLiteral("/race.xls")));
        }
    }
    journal->AddImpulse(I(total + 1));
    journal->AddImpulse(I(total + 2));
    EXPECT_LT(QFileInfo(journal->FileName()).size(), 2 * RaceJournal::kCompactBytes);
    Kill(journal);
    const auto runs = RaceJournal(Folder()).CrashedRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(Numbers(runs[0].unsaved), (std::vector<int>{total + 1, total + 2}));
    ASSERT_TRUE(runs[0].base);
    EXPECT_EQ(runs[0].base->file, QStringLiteral("/race.xls"));
}

// A full disk: the lines wait in memory, the failure is said once, and when the disk takes
// them again every line is written whole and in order.
// Each impulse line carries its number in the run: a damaged line (a bad sector, an editor)
// is counted, and never shifts which impulses a checkpoint covers.
TEST_F(Journal, ADamagedLineIsCountedAndShiftsNothing) {
    const struct {
        const char* damaged;  // the line changed
        std::vector<int> offered;
    } cases[] = {
        {" StartNumber:2 ", {6, 7, 8}},              // a saved impulse's line
        {" StartNumber:7 ", {6, 8}},                 // an unsaved one: lost without the debug log
        {"Table saved:", {1, 2, 3, 4, 5, 6, 7, 8}},  // the checkpoint: offer more, not less
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damaged);
        QDir(Folder()).removeRecursively();
        auto journal = Run();
        for (int n = 1; n <= 5; ++n) {
            journal->AddImpulse(I(n));
        }
        journal->AddCheckpoint(Saved(5, QStringLiteral("/race.xls")));
        for (int n = 6; n <= 8; ++n) {
            journal->AddImpulse(I(n));
        }
        const QString path = journal->FileName();
        Kill(journal);
        QByteArray bytes = ReadBytes(path);
        const qsizetype at = bytes.indexOf(c.damaged);
        ASSERT_GT(at, 0);
        bytes[at + 3] = '\xff';
        WriteBytes(path, bytes);
        const auto runs = RaceJournal(Folder()).CrashedRuns();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(Numbers(runs[0].unsaved), c.offered);
        EXPECT_EQ(runs[0].unreadable, 1);
    }
}

// A refused folder is tried again: once it can be used, the waiting lines are written and
// nothing waits in memory for the rest of the run.
TEST_F(Journal, AFolderRefusedAtTheStartIsTakenWhenItCanBe) {
    QDir().mkpath(Folder());
    const QByteArray native = QFile::encodeName(Folder());
    ::chmod(native.constData(), 0777);  // others may write there: refused
    auto journal = std::make_unique<RaceJournal>(Folder());
    QSignalSpy failed(journal.get(), &RaceJournal::writeFailed);
    EXPECT_FALSE(journal->Open());
    EXPECT_FALSE(journal->RunName().isEmpty()) << "named for the debug log all the same";
    journal->AddImpulse(I(1));
    journal->Sync();
    EXPECT_GT(journal->Waiting(), 0u);
    ::chmod(native.constData(), 0700);
    journal->Sync();
    EXPECT_EQ(journal->Waiting(), 0u);
    EXPECT_TRUE(journal->Problem().isEmpty());
    EXPECT_EQ(failed.size(), 1);
    // Room is held on the disk ahead of the lines.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(journal->FileName()).constData(), &info), 0);
    EXPECT_GE(info.st_blocks * 512, info.st_size + RaceJournal::kReserveBytes / 2);
    Kill(journal);
    const auto runs = RaceJournal(Folder()).CrashedRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(Numbers(runs[0].unsaved), std::vector<int>{1});
}

TEST_F(Journal, AFullDiskLosesNothingAndSaysSoOnce) {
    auto journal = Run();
    QSignalSpy failed(journal.get(), &RaceJournal::writeFailed);
    QSignalSpy resumed(journal.get(), &RaceJournal::writesResumed);
    journal->AddImpulse(I(1));
    journal->Sync();
    // The process may not make its files larger: writes fail as on a full disk.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit saved = limit;
    limit.rlim_cur = static_cast<rlim_t>(QFileInfo(journal->FileName()).size() + 100);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    for (int n = 2; n <= 20; ++n) {
        journal->AddImpulse(I(n));
    }
    journal->Sync();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(failed.size(), 1);
    EXPECT_GT(journal->Waiting(), 0u);
    EXPECT_FALSE(journal->Problem().isEmpty());
    EXPECT_TRUE(failed[0][1].toString().contains(QStringLiteral("large")) ||
                !failed[0][1].toString().isEmpty());

    journal->Sync();  // the disk has room again
    EXPECT_EQ(journal->Waiting(), 0u);
    EXPECT_EQ(resumed.size(), 1);
    EXPECT_TRUE(journal->Problem().isEmpty());
    Kill(journal);
    const auto runs = RaceJournal(Folder()).CrashedRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(Numbers(runs[0].unsaved), Range(1, 20));
}

// --- Restores through the race table ----------------------------------------------------

class JournalRestore : public Journal {
protected:
    JournalRestore() : docs(env.Root() + QStringLiteral("/docs")) { QDir().mkpath(docs); }
    void Start() {
        recovery.reset();
        tableFile.reset();
        race.reset();
        log = std::make_unique<ZelLog>();
        race = std::make_unique<RaceTable>(*log);
        tableFile = std::make_unique<TableFile>(*race, *log, [this] { return docs; });
        recovery = std::make_unique<RaceRecovery>(*race, *tableFile, *log);
        auto journal = std::make_unique<RaceJournal>(Folder());
        // As the window does: the debug log completes what the journal's disk did not take.
        std::vector<RaceJournal::CrashedRun> crashed =
            journal->CrashedRuns(ReadBytes(ZelLog::DefaultPath() + QStringLiteral(".bak")) +
                                 ReadBytes(ZelLog::DefaultPath()));
        journal->Open();
        race->UseJournal(std::move(journal));
        race->BeginStartUp();
        recovery->Begin(std::move(crashed));
        race->SetUpSheets(QStringLiteral("DayTime"), QStringLiteral("LastDetection"));
        race->EndStartUp();
    }
    void KillRace() {
        race->Journal()->Sync();
        const KilledRun killed(Folder());
        recovery.reset();
        tableFile.reset();
        race.reset();
        log.reset();
        killed.LeaveBehind();
    }
    [[nodiscard]] QString Path(const char* name) const {
        return env.Root() + u'/' + QLatin1String(name);
    }
    std::vector<int> TableNumbers() const { return LogNumbers(race->Book().Snapshot()); }
    // A fresh race: impulses 1-4 saved into race.xls, 5-10 after; its journal's file.
    QString SavedFourThenSix() {
        QDir(Folder()).removeRecursively();
        QFile::remove(ZelLog::DefaultPath());
        Start();
        EXPECT_TRUE(tableFile->SaveAs(Path("race.xls")));
        for (int n = 1; n <= 4; ++n) {
            race->Take(I(n));
        }
        EXPECT_TRUE(tableFile->SaveTo(tableFile->FileName()));
        for (int n = 5; n <= 10; ++n) {
            race->Take(I(n));
        }
        return race->Journal()->FileName();
    }

    QString docs;
    std::unique_ptr<ZelLog> log;
    std::unique_ptr<RaceTable> race;
    std::unique_ptr<TableFile> tableFile;
    std::unique_ptr<RaceRecovery> recovery;
};

// The journal's disk was full for a while and autosave went on: the file holds more than
// the journal's last records know. Whether some of those impulses reached the journal or
// none did, the restore places nothing twice and nothing over a row the file holds.
TEST_F(JournalRestore, AFileAheadOfTheJournalIsNeverWrittenOver) {
    for (const char* lastRecord : {"StartNumber:15 ", "Table saved:"}) {
        SCOPED_TRACE(lastRecord);
        QDir(Folder()).removeRecursively();
        Start();
        ASSERT_TRUE(tableFile->SaveAs(Path("race.xls")));
        for (int n = 1; n <= 10; ++n) {
            race->Take(I(n));
        }
        ASSERT_TRUE(tableFile->SaveTo(tableFile->FileName()));
        for (int n = 11; n <= 20; ++n) {
            race->Take(I(n));
        }
        ASSERT_TRUE(tableFile->SaveTo(tableFile->FileName()));
        const QString journal = race->Journal()->FileName();
        KillRace();
        // What reached the disk ends with the first line holding `lastRecord` after
        // impulse 10's line.
        const QByteArray bytes = ReadBytes(journal);
        const qsizetype after10 = bytes.indexOf("StartNumber:10 ");
        const qsizetype last = bytes.indexOf(lastRecord, after10);
        ASSERT_GT(last, 0);
        WriteBytes(journal, bytes.left(bytes.indexOf('\n', last) + 1));

        Start();
        if (recovery->Pending()) {
            EXPECT_TRUE(recovery->Restore().isEmpty());
        } else {
            EXPECT_EQ(recovery->ContinueAfterCrash(), Path("race.xls"));
        }
        EXPECT_EQ(tableFile->FileName(), Path("race.xls"));
        race->Take(I(21));
        EXPECT_EQ(TableNumbers(), Range(1, 21));
        ASSERT_TRUE(tableFile->SaveTo(tableFile->FileName()));
        EXPECT_EQ(LogNumbers(ReadXls(Path("race.xls"))), Range(1, 21));
        recovery.reset();
        tableFile.reset();
        race.reset();
        log.reset();
    }
}

// A crash with nothing unsaved: the next start goes on in the same file.
TEST_F(JournalRestore, ACrashWithNothingUnsavedGoesOnInItsFile) {
    Start();
    ASSERT_TRUE(tableFile->SaveAs(Path("race.xls")));
    for (int n = 1; n <= 5; ++n) {
        race->Take(I(n));
    }
    ASSERT_TRUE(tableFile->SaveTo(tableFile->FileName()));
    KillRace();
    Start();
    EXPECT_FALSE(recovery->Pending());
    EXPECT_EQ(recovery->ContinueAfterCrash(), Path("race.xls"));
    EXPECT_EQ(tableFile->FileName(), Path("race.xls"));
    race->Take(I(6));
    EXPECT_EQ(TableNumbers(), Range(1, 6));
    ASSERT_TRUE(tableFile->SaveTo(tableFile->FileName()));
    EXPECT_EQ(LogNumbers(ReadXls(Path("race.xls"))), Range(1, 6));
}

// The process may not make its files larger than they are: writes fail as on a full disk.
class FullDisk {
public:
    FullDisk() {
        m_signal = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limit = m_saved;
        limit.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_signal);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit m_saved{};
    sighandler_t m_signal{};
};

// The journal took nothing of a run, or only its first lines (a disk full from the start,
// or filling mid-race): the debug log, in another folder, has the rest, and the next
// start offers every impulse once.
TEST_F(JournalRestore, ARunTheJournalDidNotTakeWholeIsCompletedFromTheDebugLog) {
    const struct {
        const char* name;
        int keptLines;  // impulse lines left in the journal's file; -1: an empty file
    } cases[] = {{"empty file", -1}, {"header only", 0}, {"first 6", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString journal = SavedFourThenSix();
        KillRace();
        QByteArray bytes = ReadBytes(journal);
        qsizetype keep = 0;
        for (int line = 0; c.keptLines >= 0 && line <= c.keptLines; ++line) {
            keep = bytes.indexOf('\n', keep) + 1;
        }
        WriteBytes(journal, bytes.left(keep));

        Start();
        ASSERT_TRUE(recovery->Pending());
        EXPECT_EQ(Numbers(recovery->Current()->unsaved), Range(5, 10));
        EXPECT_TRUE(recovery->Restore().isEmpty());
        EXPECT_EQ(TableNumbers(), Range(1, 10));
        recovery.reset();
        tableFile.reset();
        race.reset();
        log.reset();
    }
}

// A killed program whose debug log was killed with it: its lines stay, without the
// closing one.
class CrashedLog {
public:
    CrashedLog() : m_bytes(ReadBytes(ZelLog::DefaultPath())) {}
    void LeaveBehind() const { WriteBytes(ZelLog::DefaultPath(), m_bytes); }

private:
    QByteArray m_bytes;
};

// Whatever became of a crashed run's journal file or its lock (gone, a pipe, a run that
// names itself answered), the start never waits, and what the debug log holds of the run
// is offered once.
TEST_F(JournalRestore, ARunWhoseJournalIsGoneOrDamagedIsOfferedFromTheDebugLog) {
    const struct {
        const char* name;
        std::function<void(const QString& journal, const QString& lock)> hurt;
    } cases[] = {
        {"journal deleted", [](const QString& journal, const QString&) { QFile::remove(journal); }},
        {"journal and lock deleted",
         [](const QString& journal, const QString& lock) {
             QFile::remove(journal);
             QFile::remove(lock);
         }},
        {"journal a pipe",
         [](const QString& journal, const QString&) {
             QFile::remove(journal);
             ASSERT_EQ(::mkfifo(QFile::encodeName(journal).constData(), 0600), 0);
         }},
        {"lock a pipe",
         [](const QString&, const QString& lock) {
             QFile::remove(lock);
             ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
         }},
        {"the run answers itself",
         [](const QString& journal, const QString&) {
             WriteBytes(journal, ReadBytes(journal) + "10:00:00.000\tAnswered run " +
                                     QFileInfo(journal).completeBaseName().toUtf8() + '\n');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString journal = SavedFourThenSix();
        const QString lock = journal.chopped(4) + QStringLiteral(".lock");
        const CrashedLog crashedLog;
        KillRace();
        crashedLog.LeaveBehind();
        c.hurt(journal, lock);

        Start();
        ASSERT_TRUE(recovery->Pending());
        EXPECT_EQ(Numbers(recovery->Current()->unsaved), Range(5, 10));
        EXPECT_EQ(recovery->Current()->unreadable, c.name == std::string("the run answers itself"));
        EXPECT_TRUE(recovery->Restore().isEmpty());
        EXPECT_FALSE(recovery->Pending());
        EXPECT_EQ(TableNumbers(), Range(1, 10));
        ASSERT_TRUE(tableFile->SaveTo(tableFile->FileName()));
        race->Journal()->Sync();
        const CrashedLog again;
        KillRace();
        again.LeaveBehind();

        // Answered: never offered again, and nothing to go on in from the log alone.
        Start();
        EXPECT_FALSE(recovery->Pending());
        recovery.reset();
        tableFile.reset();
        race.reset();
        log.reset();
    }
}

// A restore answered while the journal cannot be written: the restored run's file stays
// until the new run's lines are on its disk, and the next start offers the impulses once,
// in the run that took them over, also after a kill before the disk took them.
TEST_F(JournalRestore, ARunIsNeverOfferedTwice) {
    for (const bool killedBeforeTheDiskTookIt : {true, false}) {
        SCOPED_TRACE(killedBeforeTheDiskTookIt);
        QDir(Folder()).removeRecursively();
        QFile::remove(ZelLog::DefaultPath());
        Start();
        ASSERT_TRUE(tableFile->SaveAs(Path("race.xls")));
        for (int n = 1; n <= 8; ++n) {
            race->Take(I(n));
        }
        KillRace();
        Start();
        ASSERT_TRUE(recovery->Pending());
        const QString restored = recovery->Current()->path;
        if (killedBeforeTheDiskTookIt) {
            // The journal's files as the disk kept them: nothing of the restore.
            const KilledRun killed(Folder());
            EXPECT_TRUE(recovery->Restore().isEmpty());
            recovery.reset();
            tableFile.reset();
            race.reset();
            log.reset();
            killed.LeaveBehind();
        } else {
            {
                const FullDisk full;
                EXPECT_TRUE(recovery->Restore().isEmpty());
                race->Journal()->Sync();
                EXPECT_TRUE(QFileInfo::exists(restored)) << "kept until its impulses are on disk";
            }
            race->Journal()->Sync();  // room again
            EXPECT_FALSE(QFileInfo::exists(restored));
            KillRace();
        }
        Start();
        ASSERT_TRUE(recovery->Pending());
        EXPECT_EQ(Numbers(recovery->Current()->unsaved), Range(1, 8));
        EXPECT_TRUE(recovery->Restore().isEmpty());
        EXPECT_FALSE(recovery->Pending()) << "one run, offered once";
        EXPECT_EQ(TableNumbers(), Range(1, 8));
        recovery.reset();
        tableFile.reset();
        race.reset();
        log.reset();
    }
}

// A checkpoint's file that is no workbook (replaced, or never ours) is never written over:
// the restored race goes to a name of its own.
TEST_F(JournalRestore, ACheckpointFileThatIsNoWorkbookIsLeftAlone) {
    Start();
    ASSERT_TRUE(tableFile->SaveAs(Path("race.xls")));
    for (int n = 1; n <= 4; ++n) {
        race->Take(I(n));
    }
    KillRace();
    const QByteArray notOurs = "someone else's notes\n";
    WriteBytes(Path("race.xls"), notOurs);
    Start();
    ASSERT_TRUE(recovery->Pending());
    EXPECT_FALSE(recovery->Restore().isEmpty());
    EXPECT_NE(tableFile->FileName(), Path("race.xls"));
    EXPECT_EQ(QFileInfo(tableFile->FileName()).path(), docs);
    ASSERT_TRUE(tableFile->SaveTo(tableFile->FileName()));
    EXPECT_EQ(ReadBytes(Path("race.xls")), notOurs);
    EXPECT_EQ(LogNumbers(ReadXls(tableFile->FileName())), Range(1, 4));
}

// The impulses of one reading of the device reach the journal and the log, all of them,
// before the first is placed: a crash while placing loses none. Readings nest.
TEST_F(JournalRestore, AReadingIsWrittenWholeBeforeItsFirstImpulseIsPlaced) {
    Start();
    std::vector<QByteArray> journalAtPlacing;
    std::vector<QByteArray> logAtPlacing;
    QObject::connect(race.get(), &RaceTable::placed, [&] {
        journalAtPlacing.push_back(ReadBytes(race->Journal()->FileName()));
        logAtPlacing.push_back(ReadBytes(log->FileName()));
    });
    race->BeginReading();
    race->Take(I(1));
    race->BeginReading();  // a nested reading: a box's event loop read on
    race->Take(I(2));
    race->EndReading();
    race->Take(I(3));
    EXPECT_TRUE(TableNumbers().empty());
    race->EndReading();
    EXPECT_EQ(TableNumbers(), Range(1, 3));
    ASSERT_EQ(journalAtPlacing.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        const QByteArray number = " StartNumber:" + QByteArray::number(n) + ' ';
        EXPECT_TRUE(journalAtPlacing[0].contains(number)) << n;
        EXPECT_TRUE(logAtPlacing[0].contains(number)) << n;
    }
    // Outside a reading an impulse is placed at once, and an unmatched end changes nothing.
    race->EndReading();
    race->Take(I(4));
    EXPECT_EQ(TableNumbers(), Range(1, 4));
    KillRace();
    const auto runs = RaceJournal(Folder()).CrashedRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(Numbers(runs[0].unsaved), Range(1, 4));
}

}  // namespace
}  // namespace harvel
