// A crashed run read back from the debug log and its journal.
#include <gtest/gtest.h>

#include <functional>

#include "race/CrashedRunRecords.h"
#include "support/JournalFixtures.h"

namespace harvel {
namespace {

// A log line as the debug log writes it: time stamp, TAB, text.
QByteArray L(const QString& text) {
    // Every line gets the same fixed stamp, so the cases built from it differ only in the text
    // after the TAB.
    return "10:00:00.000\t" + text.toUtf8() + "\n";
}
// This overload is for the std::string that ImpulseLogLine yields, taken byte for byte through
// fromStdString, so bytes that are not valid UTF-8 reach the scan unchanged.
QByteArray L(const std::string& text) {
    return "10:00:00.000\t" + QByteArray::fromStdString(text) + "\n";
}

using test::DeviceImpulse;
using test::SavedCheckpoint;

// The lines a run writes as it starts. Each case puts them before a run's impulses, so the scan
// can tell where that run begins.
const QByteArray kRunStart = L(QStringLiteral("Logfile opend: 12/12/26")) +
                             L(QStringLiteral("Program:/usr/lib/harvel/harvel V1,0,0,1")) +
                             L(QStringLiteral("Start FormCreate"));
// The text already ends in a newline and L adds one more, then another follows: a closing line and
// two empty lines. A run that ends this way counts as closed, and the "a run that closed" case
// expects nothing to be offered for it.
const QByteArray kRunEnd = L(QStringLiteral("Logfile closed\n")) + "\n";

// FindUnsavedImpulses gets a whole log and gives no value when nothing is to be offered. Otherwise
// it gives the impulses after the run's last checkpoint, with that checkpoint as base.
TEST(CrashedRunRecords, UnsavedImpulsesOfAnUnfinishedRun) {
    // The log lines of impulses numbered from `from` to `to`, both included.
    const auto impulses = [](int from, int to) {
        QByteArray bytes;
        for (int n = from; n <= to; ++n)
            bytes += L(ImpulseLogLine(DeviceImpulse(n)));
        return bytes;
    };
    // A finished run with three impulses. Cases that put it before a second, killed run check that
    // only the last run counts.
    const QByteArray closedRun = kRunStart + impulses(1, 3) + kRunEnd;
    struct Case {
        const char* name;
        QByteArray log;
        // No value here means FindUnsavedImpulses must give no value at all. An empty baseFile
        // means the result carries no checkpoint.
        std::optional<std::vector<int>> unsaved;  // start numbers
        QString baseFile;
    };
    // Traced: in "impulses during a save", 1 to 5 are logged and the checkpoint says 3 were saved,
    // so 4 and 5 from before it and 6 from after it are unsaved: {4, 5, 6}. In "a line cut by the
    // kill", the half line at the end is dropped and {1, 2} remain.
    const Case cases[] = {
        {"a run that closed", closedRun, std::nullopt, {}},
        {"killed before any save",
         closedRun + kRunStart + impulses(1, 4),
         std::vector<int>{1, 2, 3, 4},
         {}},
        {"killed after a save",
         kRunStart + impulses(1, 3) + L(CheckpointLine(SavedCheckpoint(3, "/r.xls"))) +
             impulses(4, 5),
         std::vector<int>{4, 5}, QStringLiteral("/r.xls")},
        // A save's checkpoint comes when the file is written; what came meanwhile is not in it.
        {"impulses during a save",
         kRunStart + impulses(1, 5) + L(CheckpointLine(SavedCheckpoint(3, "/r.xls"))) +
             impulses(6, 6),
         std::vector<int>{4, 5, 6}, QStringLiteral("/r.xls")},
        {"everything saved",
         kRunStart + impulses(1, 3) + L(CheckpointLine(SavedCheckpoint(3, "/r.xls"))),
         std::nullopt,
         {}},
        {"killed with no impulse", closedRun + kRunStart, std::nullopt, {}},
        {"the last checkpoint counts",
         kRunStart + impulses(1, 2) + L(CheckpointLine(SavedCheckpoint(2, "/a.xls"))) +
             impulses(3, 4) + L(CheckpointLine(SavedCheckpoint(4, "/b.xls"))) + impulses(5, 5),
         std::vector<int>{5}, QStringLiteral("/b.xls")},
        {"a line cut by the kill",
         kRunStart + impulses(1, 2) + "10:00:00.000\tInfo:  Sta",
         std::vector<int>{1, 2},
         {}},
        {"no log", QByteArray(), std::nullopt, {}},
        // Only the journal numbers its lines: in the log such a line is a damaged one.
        {"a numbered line in the log",
         kRunStart + impulses(1, 2) + L("#999999999 " + ImpulseLogLine(DeviceImpulse(3))) +
             impulses(4, 4),
         std::vector<int>{1, 2, 4},
         {}},
    };
    // Whether a value came back is checked first, so a case expecting none stops before its
    // numbers and base are read.
    for (const Case& test : cases) {
        const auto found = FindUnsavedImpulses(test.log);
        ASSERT_EQ(found.has_value(), test.unsaved.has_value()) << test.name;
        if (!found)
            continue;
        std::vector<int> numbers;
        for (const Impulse& impulse : found->impulses)
            numbers.push_back(impulse.StartNumber);
        EXPECT_EQ(numbers, *test.unsaved) << test.name;
        // A missing base is compared as an empty file name.
        EXPECT_EQ(found->base ? found->base->file : QString(), test.baseFile) << test.name;
    }
}

// A kill can cut the log anywhere, even inside a character: the scan never fails.
TEST(CrashedRunRecords, ALogCutAtAnyByteIsScanned) {
    QByteArray log = kRunStart;
    for (int n = 1; n <= 6; ++n) {
        Impulse impulse = DeviceImpulse(n);
        // Four bytes: a lone byte above 0x7F, a backslash, an x and a carriage return. Every
        // impulse line thus carries an incomplete UTF-8 sequence, an escape-like pair and a
        // line-end byte inside its text.
        impulse.VoraString = std::string("\xe4\\x\r", 4);
        log += L(ImpulseLogLine(impulse));
        if (n == 3) {
            // The checkpoint after impulse 3 names a file with a non-ASCII character and a
            // backslash, so cuts also fall inside its text.
            log += L(CheckpointLine(SavedCheckpoint(3, QStringLiteral("/r\u00e4ce\\x.xls"))));
        }
    }
    // Every prefix is scanned, from empty to whole. The only demand is that the scan returns and
    // offers no more than the six impulses written.
    for (qsizetype cut = 0; cut <= log.size(); ++cut) {
        const auto found = FindUnsavedImpulses(log.left(cut));
        if (found) {
            EXPECT_LE(found->impulses.size(), 6u) << cut;
        }
    }
}

// A run as both records hold it: 100 impulses, a save of the first 40, then a kill. Each
// impulse's lines are written in the same moment (0.1 s apart from the next one's).
struct TwoRecords {
    // The name both records give the run; LogPart and Recovered pick the run by it.
    static inline const QString kRun = QStringLiteral("run-20261215-100000-000-42");

    // Each line keeps its own newline, so Joined only has to concatenate.
    std::vector<QByteArray> journal;  // its lines, in order
    std::vector<QByteArray> log;

    // A stamp `tenths` tenths of a second after 10:00:00. For example, tenths 1 gives ms 36000100,
    // which prints as "10:00:00.100" and a TAB.
    static QByteArray Stamp(int tenths) {
        const int ms = 36000000 + tenths * 100;
        return QStringLiteral("%1:%2:%3.%4\t")
            .arg(ms / 3600000, 2, 10, QChar(u'0'))
            .arg(ms / 60000 % 60, 2, 10, QChar(u'0'))
            .arg(ms / 1000 % 60, 2, 10, QChar(u'0'))
            .arg(ms % 1000, 3, 10, QChar(u'0'))
            .toLatin1();
    }
    // The same n always builds the same impulse. This lets the test compare each recovered impulse
    // whole with Of(its StartNumber).
    static Impulse Of(int n) { return DeviceImpulse(n, n % 3, 360000000 + n * 1234); }

    // By default, 100 impulses with a checkpoint after the 40th, so 41 to 100 are the unsaved
    // ones.
    explicit TwoRecords(int count = 100, int saved = 40) {
        journal.push_back(Stamp(0) + "Logfile opend: pid 1\n");
        // The log's part holds only the first line of kRunStart, then the record naming kRun that
        // DebugLogRuns splits the log by.
        log = {kRunStart.split('\n')[0] + '\n', L(JournalRunRecord(kRun))};
        for (int n = 1; n <= count; ++n) {
            const std::string line = ImpulseLogLine(Of(n));
            log.push_back(Stamp(n) + QByteArray::fromStdString(line) + '\n');
            // The journal holds the same impulse text, numbered n, with the same stamp as the log
            // line.
            journal.push_back(Stamp(n) + QByteArray::fromStdString(NumberedImpulseLine(n, line)) +
                              '\n');
            // The checkpoint goes into both records right after the `saved`-th impulse, with that
            // impulse's stamp.
            if (n == saved) {
                const QByteArray checkpoint =
                    Stamp(n) +
                    CheckpointLine(SavedCheckpoint(saved, QStringLiteral("/r.xls"))).toUtf8() +
                    '\n';
                journal.push_back(checkpoint);
                log.push_back(checkpoint);
            }
        }
    }
    // The line of impulse `n` in `lines` (its index).
    static std::size_t LineOf(const std::vector<QByteArray>& lines, int n) {
        // The plain impulse text, which a numbered journal line also contains, so LineOf finds
        // impulse lines in either record.
        const QByteArray text = QByteArray::fromStdString(ImpulseLogLine(Of(n)));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].contains(text)) {
                return i;
            }
        }
        // On a miss, the test is marked failed and index 0 is returned, the opening line, so the
        // case goes on and edits that line instead.
        ADD_FAILURE() << "no line of " << n;
        return 0;
    }
    static QByteArray Joined(const std::vector<QByteArray>& lines) {
        QByteArray bytes;
        for (const QByteArray& line : lines) {
            bytes += line;
        }
        return bytes;
    }
    // The run's part of the debug log, as the journal finds it.
    [[nodiscard]] QByteArray LogPart() const {
        // The log is split into runs and the part under kRun is taken. The result is empty if no
        // run has that name.
        for (const DebugLogRun& run : DebugLogRuns(Joined(log))) {
            if (run.name == kRun) {
                return run.part;
            }
        }
        return {};
    }
};

// What one record lacks, adds or cannot read is taken from the other, impulse by impulse:
// nothing shifts, nothing comes twice, and what neither holds is counted.
TEST(CrashedRunRecords, BothRecordsAreAlignedImpulseByImpulse) {
    using Lines = std::vector<QByteArray>;
    // Edits the first line of impulse n in place, so the record keeps its length and order.
    const auto damage = [](Lines& lines, int n, const char* from, const char* to) {
        QByteArray& line = lines[TwoRecords::LineOf(lines, n)];
        line.replace(from, to);
    };
    // Drops every line after impulse n's line, as a kill at that moment would.
    const auto cutAfter = [](Lines& lines, int n) {
        lines.resize(TwoRecords::LineOf(lines, n) + 1);
    };
    const auto remove = [](Lines& lines, int n) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(TwoRecords::LineOf(lines, n)));
    };
    // The four counts are checked against run.unreadable, run.logUnreadable, run.lostInBoth and
    // run.differing.
    struct Case {
        const char* name;
        std::function<void(Lines& journal, Lines& log)> hurt;
        bool noJournal;
        std::vector<int> unsaved;
        long long journalUnreadable, logUnreadable, lostInBoth, differing;
        bool numbersByOrderOnly = false;  // the log alone, a line gone: its order is all
    };
    // The impulses after the checkpoint of 40: 41 to 100.
    const std::vector<int> all = [] {
        std::vector<int> numbers;
        for (int n = 41; n <= 100; ++n)
            numbers.push_back(n);
        return numbers;
    }();
    std::vector<int> without80 = all;
    std::erase(without80, 80);
    const Case cases[] = {
        {"both whole", [](Lines&, Lines&) {}, false, all, 0, 0, 0, 0},
        {"journal cut at #30, a saved impulse's log line damaged",
         [&](Lines& j, Lines& l) {
             cutAfter(j, 30);
             // The journal lacks 31 to 100 and its checkpoint, so the log supplies them. The
             // damaged line is one that was saved, so it is counted but no offer changes.
             damage(l, 20, "StartNumber:", "StartNumbr:");
         },
         false, all, 0, 1, 0, 0},
        {"journal cut at #30, a saved impulse's log line gone",
         [&](Lines& j, Lines& l) {
             cutAfter(j, 30);
             // A log line that is simply gone is expected to count nothing here, since the journal
             // still holds impulse 20.
             remove(l, 20);
         },
         false, all, 0, 0, 0, 0},
        {"journal cut at #30, a stray impulse-like line in the log",
         [&](Lines& j, Lines& l) {
             cutAfter(j, 30);
             // A line that is not an impulse, put in before impulse 10's line: one unreadable log
             // line, and the numbers after it do not shift.
             l.insert(l.begin() + static_cast<std::ptrdiff_t>(TwoRecords::LineOf(l, 10)),
                      TwoRecords::Stamp(10) + "USB driver message: Info: Channel: ?\n");
         },
         false, all, 0, 1, 0, 0},
        {"journal cut at #70, an unsaved impulse's log line damaged",
         [&](Lines& j, Lines& l) {
             cutAfter(j, 70);
             // The journal ends at 70 and the log's 80 cannot be read, so 80 is held by neither
             // record: it is left out and counted as lost in both.
             damage(l, 80, "StartNumber:", "StartNumbr:");
         },
         false, without80, 0, 1, 1, 0},
        {"journal line damaged, the log has it",
         [&](Lines& j, Lines&) { damage(j, 60, "Channel:", "Chan\xffl:"); }, false, all, 1, 0, 0,
         0},
        {"journal line's number damaged, the log has it",
         [&](Lines& j, Lines&) { damage(j, 60, "\t#60 ", "\t#69 "); }, false, all, 1, 0, 0, 0},
        {"both damaged at the same impulse",
         [&](Lines& j, Lines& l) {
             // With both records damaged at 60, neither can supply it, so 60 is missing from the
             // result and counted once in each record and once as lost.
             damage(j, 60, "Channel:", "Chan\xffl:");
             damage(l, 60, "StartNumber:", "StartNumbr:");
         },
         false,
         [&] {
             std::vector<int> numbers = all;
             std::erase(numbers, 60);
             return numbers;
         }(),
         1, 1, 1, 0},
        {"a line both hold differently: the journal's",
         [&](Lines&, Lines& l) { damage(l, 50, "VoraString:", "VoraString:x"); }, false, all, 0, 0,
         0, 1},
        {"no journal file: the log alone", [](Lines&, Lines&) {}, true, all, 0, 0, 0, 0},
        // Its checkpoint counts more lines than came before it: its file is kept, and
        // every impulse offered (the restore leaves out what the file holds).
        {"no journal file, a log line gone before the save",
         [&](Lines&, Lines& l) { remove(l, 20); }, true,
         [] {
             // Every impulse from 1 to 100 but the removed 20: 99 numbers, with one unreadable log
             // line expected.
             std::vector<int> numbers;
             for (int n = 1; n <= 100; ++n)
                 if (n != 20)
                     numbers.push_back(n);
             return numbers;
         }(),
         0, 1, 0, 0, true},
        {"a checkpoint beyond the lines in the journal",
         [&](Lines& j, Lines&) {
             // A checkpoint counting 150 impulses when the journal holds 100 is expected as one
             // unreadable journal line. What is offered stays 41 to 100, as the checkpoint of 40
             // says.
             j.push_back(TwoRecords::Stamp(101) +
                         CheckpointLine(SavedCheckpoint(150, QStringLiteral("/r.xls"))).toUtf8() +
                         '\n');
         },
         false, all, 1, 0, 0, 0},
        {"a checkpoint's count flipped in the journal (40 to 60)",
         [&](Lines& j, Lines&) {
             // The checkpoint line comes right after impulse 40's line, hence the +1.
             QByteArray& line = j[TwoRecords::LineOf(j, 40) + 1];
             line.replace("impulses=40", "impulses=60");
         },
         false, all, 1, 0, 0, 0},
        {"a checkpoint's count flipped in both: every impulse offered",
         [&](Lines& j, Lines& l) {
             // With the count changed in both records, the expected result offers every impulse
             // from 1 to 100 and one unreadable line in each record.
             j[TwoRecords::LineOf(j, 40) + 1].replace("impulses=40", "impulses=60");
             l[TwoRecords::LineOf(l, 40) + 1].replace("impulses=40", "impulses=60");
         },
         false,
         [] {
             std::vector<int> numbers;
             for (int n = 1; n <= 100; ++n)
                 numbers.push_back(n);
             return numbers;
         }(),
         1, 1, 0, 0},
        {"the run answers itself",
         [&](Lines& j, Lines&) {
             // A record answering this very run, put into its own journal, is expected as one
             // unreadable line. answeredRuns stays empty.
             j.push_back(TwoRecords::Stamp(101) + AnsweredRunRecord(TwoRecords::kRun).toUtf8() +
                         '\n');
         },
         false, all, 1, 0, 0, 0},
    };
    for (const Case& test : cases) {
        // A fresh pair for each case, since hurt edits the lines in place.
        TwoRecords records;
        test.hurt(records.journal, records.log);
        const RunRecords journal =
            test.noJournal
                ? RunRecords{}
                : ReadRunRecords(TwoRecords::Joined(records.journal), RecordSource::Journal);
        const RunRecords log = ReadRunRecords(records.LogPart(), RecordSource::DebugLog);
        const JournalRun run = Recovered(journal, &log, TwoRecords::kRun);
        std::vector<int> numbers;
        for (const Impulse& impulse : run.unsaved) {
            numbers.push_back(impulse.StartNumber);
            EXPECT_EQ(impulse, TwoRecords::Of(impulse.StartNumber)) << test.name;
        }
        EXPECT_EQ(numbers, test.unsaved) << test.name;
        EXPECT_EQ(run.unreadable, test.journalUnreadable) << test.name;
        EXPECT_EQ(run.logUnreadable, test.logUnreadable) << test.name;
        EXPECT_EQ(run.lostInBoth, test.lostInBoth) << test.name;
        EXPECT_EQ(run.differing, test.differing) << test.name;
        EXPECT_TRUE(run.answeredRuns.isEmpty()) << test.name;
        // Each offered impulse under its own number in the run.
        ASSERT_EQ(run.origins.size(), run.unsaved.size()) << test.name;
        // Each impulse's origin carries its number in the run. This is skipped when a lost log
        // line leaves only the order to number by.
        for (std::size_t i = 0; i < run.unsaved.size() && !test.numbersByOrderOnly; ++i) {
            EXPECT_EQ(run.origins[i].seq, run.unsaved[i].StartNumber) << test.name;
        }
    }
}

// A device that sends the same line twice: the copy the log lacks is never offered twice.
TEST(CrashedRunRecords, RepeatedLinesAreAlignedByTheirPlace) {
    // Ten impulses, with the checkpoint after the second, so 3 to 10 are unsaved.
    TwoRecords records(10, 2);
    // Impulses 5 and 6 the same line, written in the same moment.
    const QByteArray five = QByteArray::fromStdString(ImpulseLogLine(TwoRecords::Of(5)));
    const QByteArray six = QByteArray::fromStdString(ImpulseLogLine(TwoRecords::Of(6)));
    // In both records, impulse 6's line becomes impulse 5's line with 5's stamp: two equal lines
    // in a row.
    for (auto* lines : {&records.journal, &records.log}) {
        QByteArray& line = (*lines)[TwoRecords::LineOf(*lines, 6)];
        line.replace(six, five);
        line.replace(TwoRecords::Stamp(6), TwoRecords::Stamp(5));
    }
    // The log drops the first of the two equal lines. The journal is then cut after 7, so it holds
    // both copies and the log supplies 8 to 10.
    records.log.erase(records.log.begin() +
                      static_cast<std::ptrdiff_t>(TwoRecords::LineOf(records.log, 5)));
    records.journal.resize(TwoRecords::LineOf(records.journal, 7) + 1);
    const RunRecords journal =
        ReadRunRecords(TwoRecords::Joined(records.journal), RecordSource::Journal);
    const RunRecords log = ReadRunRecords(records.LogPart(), RecordSource::DebugLog);
    const JournalRun run = Recovered(journal, &log);
    std::vector<int> numbers;
    for (const Impulse& impulse : run.unsaved) {
        numbers.push_back(impulse.StartNumber);
    }
    // Both journal copies are offered. The log's single copy is matched by its place to one of
    // them and is not offered a third time.
    EXPECT_EQ(numbers, (std::vector<int>{3, 4, 5, 5, 7, 8, 9, 10}));
    EXPECT_EQ(run.lostInBoth, 0);
}

// The debug log names the runs that wrote into it, only by names a journal gives them.
TEST(CrashedRunRecords, TheDebugLogsRunNamesNeverLeadOutOfTheJournal) {
    QByteArray log;
    // Expected to be taken: the well-formed name and its _2 form. The repeat of the first name is
    // listed once. Path-like names and the name ending in a dash are left out.
    for (const char* name :
         {"run-20261215-101500-123-4567", "run-20261215-101500-123-4567_2", "../../home/t/race",
          "run-20261215-101500-123-4567", "run-x/../y", "run-20261215-101500-123-"}) {
        log += L(JournalRunRecord(QString::fromLatin1(name)));
    }
    // This record has no line end, so it is not taken even though its name looks well formed.
    log += "10:00:00.000\tJournal run run-20261215-101500-123-99";  // cut by a kill
    QStringList names;
    for (const DebugLogRun& run : DebugLogRuns(log)) {
        names << run.name;
    }
    EXPECT_EQ(names,
              (QStringList{"run-20261215-101500-123-4567", "run-20261215-101500-123-4567_2"}));
    // The same answered record twice gives one name.
    log += "\n" + L(AnsweredRunRecord(QStringLiteral("run-a"))) +
           L(AnsweredRunRecord(QStringLiteral("run-a")));
    EXPECT_EQ(DebugLogAnsweredRuns(log), QStringList{"run-a"});

    // Each run's part, and whether it closed, in one pass.
    const QString closed = QStringLiteral("run-20261215-101500-123-1");
    const QString crashed = QStringLiteral("run-20261215-111500-123-2");
    const QByteArray two = kRunStart + L(JournalRunRecord(closed)) +
                           L(ImpulseLogLine(DeviceImpulse(1))) + kRunEnd + kRunStart +
                           L(JournalRunRecord(crashed)) + L(ImpulseLogLine(DeviceImpulse(2)));
    // Each part starts at its run's start lines and reaches up to the next run's start lines,
    // closing lines included.
    const std::vector<DebugLogRun> runs = DebugLogRuns(two);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].name, closed);
    EXPECT_EQ(runs[0].part, kRunStart + L(JournalRunRecord(closed)) +
                                L(ImpulseLogLine(DeviceImpulse(1))) + kRunEnd);
    EXPECT_EQ(runs[1].name, crashed);
    EXPECT_EQ(runs[1].part,
              kRunStart + L(JournalRunRecord(crashed)) + L(ImpulseLogLine(DeviceImpulse(2))));
    EXPECT_TRUE(EndsClosed(runs[0].part));
    EXPECT_FALSE(EndsClosed(runs[1].part));
}

}  // namespace
}  // namespace harvel
