// The journal's line forms and the debug log's lines it reads: each written and read back,
// the bytes the files hold, and damaged forms refused.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "race/JournalLines.h"
#include "support/JournalFixtures.h"
#include "tools/TimeText.h"
#include "tools/ZelLog.h"

namespace harvel {
namespace {

// The milliseconds of the day for 09:05:07.008, the unit StampedLine and StampMsOfDay use.
constexpr int kNineFiveSeven = ((9 * 60 + 5) * 60 + 7) * 1000 + 8;  // 09:05:07.008

using test::DeviceImpulse;
using test::SavedCheckpoint;

// The journals on disk and those of earlier versions hold exactly these bytes.
TEST(JournalLines, EachFormIsWrittenAsTheFilesHoldIt) {
    const std::string log = ImpulseLogLine(DeviceImpulse(7, 2));
    // An origin gives the run an impulse was first written in, its sequence number there and the
    // ms it was received.
    const ImpulseOrigin first{QStringLiteral("run-20261215-090000-000-42"), 3, 1765792800123};
    // A file name with a backslash and a newline shows how a checkpoint escapes them.
    TableCheckpoint cleared = SavedCheckpoint(12, QStringLiteral("/r\\a\nce.xls"));
    cleared.kind = TableCheckpoint::Kind::Cleared;
    cleared.fromFile = false;
    const QString run = QStringLiteral("run-20261215-100000-000-7_2");
    // A stamped line is the time of day, a TAB and the record, ending in a newline. The impulse
    // form writes the device line's CR as the two characters \r so it stays one line; the numbered
    // forms put #sequence first, then t= with the receipt ms and of= with the first run and
    // sequence, each only when given. In the checkpoint the backslash is doubled and the newline
    // becomes \x0a.
    struct Case {
        const char* name;
        QByteArray written;
        QByteArray expected;
    } const cases[] = {
        {"stamp", StampedLine("record", kNineFiveSeven), "09:05:07.008\trecord\n"},
        {"stamp at midnight", StampedLine("", 0), "00:00:00.000\t\n"},
        {"opening", RunOpeningRecord(QDateTime(QDate(2026, 12, 15), QTime(10, 0, 5)), 4711),
         "Logfile opend: 2026-12-15T10:00:05 pid 4711"},
        {"impulse", QByteArray::fromStdString(log),
         "Info:  StartNumber:7 Channel:2 Mode:  Time:360000000 VoraString: 7  2\\r"},
        {"numbered", QByteArray::fromStdString(NumberedImpulseLine(5, log, 1765792800999)),
         "#5 t=1765792800999 " + QByteArray::fromStdString(log)},
        {"written again",
         QByteArray::fromStdString(NumberedImpulseLine(6, log, first.receivedMs, &first)),
         "#6 t=1765792800123 of=run-20261215-090000-000-42#3 " + QByteArray::fromStdString(log)},
        {"an earlier version's", QByteArray::fromStdString(NumberedImpulseLine(8, log)),
         "#8 " + QByteArray::fromStdString(log)},
        {"checkpoint", CheckpointLine(cleared).toUtf8(),
         "Table cleared: impulses=12 from-file=0 state=17,40,1,2,3,4,5,6,7,8,9,26,0,1,2,3,4,5,6,"
         "7,8,9,1000,1000,1000,1000,1000,1000,1000,1000,1000,1000,0,0,0,360001234,0,0,0,0,0,0 "
         "file=/r\\\\a\\x0ace.xls"},
        {"journal run", JournalRunRecord(run).toUtf8(), "Journal run " + run.toUtf8()},
        {"answered run", AnsweredRunRecord(run).toUtf8(), "Answered run " + run.toUtf8()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.written, c.expected) << c.name;
    }
}

TEST(JournalLines, EachFormReadsBack) {
    // 0 and 86399999 are the first and last millisecond of a day.
    for (const int ms : {0, 1, kNineFiveSeven, 86399999}) {
        const QByteArray line = StampedLine("#1 x", ms);
        const auto back = SplitStampedLine(
            std::string_view(line.constData(), static_cast<std::size_t>(line.size() - 1)));
        ASSERT_TRUE(back.has_value()) << ms;
        EXPECT_EQ(back->record, "#1 x") << ms;
        EXPECT_EQ(StampMsOfDay(back->stamp), ms) << ms;
    }
    const QDateTime opened(QDate(2026, 12, 15), QTime(10, 0, 5));
    const QByteArray opening = RunOpeningRecord(opened, 4711);
    EXPECT_TRUE(IsRunOpening(opening.toStdString()));
    EXPECT_EQ(RunOpeningTime(opening.toStdString()), opened);
    // A dd.mm.yy date is not the ISO form RunOpeningRecord writes, so no time is read from it.
    EXPECT_FALSE(RunOpeningTime("Logfile opend: 15.12.26").isValid()) << "the debug log's";
    EXPECT_FALSE(IsRunClosing(opening.toStdString()));
    EXPECT_TRUE(IsRunClosing("Logfile closed"));

    const Impulse impulse = DeviceImpulse(7, 2);
    const std::string log = ImpulseLogLine(impulse);
    const ImpulseOrigin first{QStringLiteral("run-20261215-090000-000-42"), 3, 1765792800123};
    // Each numbered line with the sequence and origin it must read back to: an own line gives an
    // origin holding only its receipt time, and a line with no fields an empty origin.
    struct Numbered {
        std::string record;
        long long sequence;
        ImpulseOrigin origin;
    } const numbered[] = {
        {NumberedImpulseLine(5, log, 1765792800999), 5, ImpulseOrigin{{}, 0, 1765792800999}},
        {NumberedImpulseLine(6, log, first.receivedMs, &first), 6, first},
        {NumberedImpulseLine(1'000'000'000, log), 1'000'000'000, ImpulseOrigin{}},
    };
    for (const Numbered& n : numbered) {
        const auto back = ParseNumberedImpulseLine(n.record);
        ASSERT_TRUE(back.has_value()) << n.record;
        EXPECT_EQ(back->sequence, n.sequence) << n.record;
        EXPECT_EQ(back->origin, n.origin) << n.record;
        EXPECT_EQ(back->impulse, impulse) << n.record;
        // For a whole line, JournalLineNumberOf reads the same number as the full parse.
        EXPECT_EQ(JournalLineNumberOf(n.record), n.sequence) << n.record;
    }

    const QString run = QStringLiteral("run-20261215-100000-000-7_2");
    const std::string journalRun = JournalRunRecord(run).toStdString();
    const std::string answeredRun = AnsweredRunRecord(run).toStdString();
    EXPECT_EQ(JournalRunOf(journalRun), run);
    EXPECT_EQ(AnsweredRunOf(answeredRun), run);
    // Each run reader refuses the other's record, so a journal run is never taken for an answered
    // one.
    EXPECT_FALSE(JournalRunOf(answeredRun).has_value());
    EXPECT_FALSE(AnsweredRunOf(journalRun).has_value());
    EXPECT_TRUE(IsJournalRunName(run));
}

// A numbered line cut or damaged anywhere is no impulse; its number is read only while it
// is whole (a cut "#12" may be "#123"), so the other record can fill that place.
TEST(JournalLines, DamagedNumberedLinesAreRefused) {
    // Numbers are read from 1 to 1000000000: zero, a negative and 1000000001 give 0.
    const std::string log = ImpulseLogLine(DeviceImpulse(7));
    struct Case {
        const char* name;
        std::string record;
        long long number;  // 0: none
    } const cases[] = {
        {"cut inside the number", "#12", 0},
        {"cut inside t=", "#12 t=17657928", 12},
        {"cut inside the log's line", "#12 " + log.substr(0, 20), 12},
        {"# without digits", "# " + log, 0},
        {"a letter in the number", "#1x2 " + log, 0},
        {"number zero", "#0 " + log, 0},
        {"a negative number", "#-4 " + log, 0},
        {"beyond any day's impulses", "#1000000001 " + log, 0},
        {"t= without digits", "#9 t= " + log, 9},
        {"t= with a letter", "#9 t=12x " + log, 9},
        {"a negative t=", "#9 t=-5 " + log, 9},
        {"of= without #", "#9 of=run-1 " + log, 9},
        {"of= without a run", "#9 of=#3 " + log, 9},
        {"of= with number zero", "#9 of=run-1#0 " + log, 9},
        {"of= with a letter in its number", "#9 of=run-1#3x " + log, 9},
        {"no log line after the fields", "#9 t=5 ", 9},
    };
    // Every case still starts as a numbered record, though none parses as an impulse.
    for (const Case& c : cases) {
        EXPECT_TRUE(IsNumberedRecord(c.record)) << c.name;
        EXPECT_FALSE(ParseNumberedImpulseLine(c.record).has_value()) << c.name;
        EXPECT_EQ(JournalLineNumberOf(c.record), c.number) << c.name;
    }
    // A bare log line is no numbered record and has no number.
    EXPECT_FALSE(IsNumberedRecord(log));
    EXPECT_EQ(JournalLineNumberOf(log), 0);
}

TEST(JournalLines, StampsReadInEitherRecordsForm) {
    // The debug log's stamp: hundredths, in the locale's separators (ZelLog).
    const int value = TimeValueOfClock(9, 5, 7, 1);
    // StampMsOfDay takes any one-character time and decimal separators, a letter included, and
    // gives value/10.
    for (const Separators separators :
         {Separators{':', '.'}, Separators{'.', ','}, Separators{'h', ','}}) {
        const std::string stamp =
            TimeValueToText(value, 3, 12, separators.time, separators.decimal, true);
        EXPECT_EQ(StampMsOfDay(stamp), value / 10) << stamp;
    }
    // Each field must be two digits within the clock, with exactly three decimals and nothing
    // before it: an unpadded hour, a fourth decimal, hour 24, minute or second 60, a letter or a
    // leading space each give -1.
    for (const char* damaged : {"", "9:05:07.008", "09:05:07.0080", "24:00:00.000", "12:60:00.000",
                                "12:00:60.000", "1a:00:00.000", "12:00:00.00x", " 9:05:07.008"}) {
        EXPECT_EQ(StampMsOfDay(damaged), -1) << damaged;
    }
    EXPECT_FALSE(SplitStampedLine("09:05:07.008 #1 Info:").has_value()) << "no TAB";
    // An empty stamp before the TAB still splits; only reading it fails.
    const auto empty = SplitStampedLine("\t#1 Info:");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(StampMsOfDay(empty->stamp), -1);
    // Lines of earlier versions are dated by the run's start, past midnight the next day.
    const QDateTime started(QDate(2026, 12, 15), QTime(23, 59, 58));
    EXPECT_EQ(StampedTime(started, "23:59:59.500"),
              QDateTime(QDate(2026, 12, 15), QTime(23, 59, 59, 500)));
    // 00:00:01 comes before the 23:59:58 start, so it is dated the next day.
    EXPECT_EQ(StampedTime(started, "00:00:01.000"), QDateTime(QDate(2026, 12, 16), QTime(0, 0, 1)));
}

// The debug log's own lines as ZelLog writes them: the reader knows its stamp, its opening
// and its closing line.
TEST(JournalLines, TheDebugLogsLinesRead) {
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/debug.log");
    const QString run = QStringLiteral("run-20261215-100000-000-7");
    {
        // The log is closed at the end of this scope, writing its closing line before the file is
        // read.
        ZelLog log;
        ASSERT_TRUE(log.Open(path)) << log.OpenError().toStdString();
        log.WriteLine(JournalRunRecord(run));
        log.WriteLine(QString::fromStdString(ImpulseLogLine(DeviceImpulse(3))));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<std::string> records;
    // Splitting by newline leaves an empty piece after the final newline, which is skipped.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty()) {
            continue;
        }
        const std::string text = line.toStdString();
        const auto stamped = SplitStampedLine(text);
        ASSERT_TRUE(stamped.has_value()) << text;
        // Every ZelLog line, openings and closing included, carries a readable stamp.
        EXPECT_GE(StampMsOfDay(stamped->stamp), 0) << text;
        records.emplace_back(stamped->record);
    }
    ASSERT_EQ(records.size(), 6u) << "three opening lines, the two, the closing line";
    EXPECT_TRUE(IsRunOpening(records.front()));
    // After the three opening lines, record 3 is the journal run and record 4 the impulse.
    EXPECT_EQ(JournalRunOf(records[3]), run);
    EXPECT_EQ(ParseImpulseLogLine(records[4]), DeviceImpulse(3));
    EXPECT_TRUE(IsRunClosing(records.back()));
}

// A record is found after any TAB of a whole line: a line a crash cut runs on into the
// next run's first lines.
TEST(JournalLines, RecordsAreFoundInAWholeLog) {
    const QByteArray log =
        "10:00:00.000\tLogfile opend: 15.12.26\n"
        "10:00:00.001\tJournal run run-a\r\n"
        "10:00:00.002\tAnswered run run-b\n"
        "10:00:00.003\tInfo:  StartNu10:05:00.000\tLogfile opend: 15.12.26\n"
        "10:05:00.001\tJournal run run-c\n"
        "10:05:00.002\tJournal run run-d";  // cut by a kill
    // run-d's line has no newline after it, so only run-a and run-c are found; run-c lies after
    // the TAB inside the cut line.
    const std::vector<FoundRunRecord> runs = FindRunRecords(log, RunRecordKind::JournalRun);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].name, QStringLiteral("run-a")) << "its CR left off";
    EXPECT_EQ(runs[1].name, QStringLiteral("run-c"));
    // at is the TAB before the record and lineEnd the newline ending its line.
    for (const FoundRunRecord& run : runs) {
        EXPECT_EQ(log[run.at], '\t');
        EXPECT_EQ(log[run.lineEnd], '\n');
    }
    const std::vector<FoundRunRecord> answered = FindRunRecords(log, RunRecordKind::AnsweredRun);
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].name, QStringLiteral("run-b"));
    // The second run opens inside the cut line.
    const qsizetype second = log.indexOf("\tLogfile opend:", log.indexOf('\t') + 1);
    EXPECT_EQ(RunOpeningFrom(log, runs[0].lineEnd), second);
    EXPECT_EQ(RunOpeningBefore(log, runs[1].at), second);
    // Before run-a, the opening is the log's first line, at its first TAB.
    EXPECT_EQ(RunOpeningBefore(log, runs[0].at), log.indexOf('\t'));
    // No opening follows the second one.
    EXPECT_EQ(RunOpeningFrom(log, second + 1), -1);
}

TEST(JournalLines, CheckpointLinesRoundTripAnyFileName) {
    // The names hold spaces, an equals sign, quotes, a newline, a backslash, a tab, non-ASCII
    // letters and an emoji; the last name is empty.
    for (const QString& file :
         {QStringLiteral("/home/t/race.xls"), QStringLiteral("/home/t/a file=with \"quotes\".xls"),
          QStringLiteral("/tmp/line\nbreak\\and\ttab.xls"), QStringLiteral("/tmp/Zeit äöü 😀.xls"),
          QString()}) {
        for (const auto kind : {TableCheckpoint::Kind::Saved, TableCheckpoint::Kind::Opened,
                                TableCheckpoint::Kind::Cleared, TableCheckpoint::Kind::Continued,
                                TableCheckpoint::Kind::Restored}) {
            // An impulse count beyond the int range must round-trip whole.
            TableCheckpoint checkpoint = SavedCheckpoint(123456789012LL, file);
            checkpoint.kind = kind;
            const QString line = CheckpointLine(checkpoint);
            // The line must stay one line, whatever the name holds.
            EXPECT_FALSE(line.contains(u'\n')) << line.toStdString();
            const auto back = ParseCheckpointLine(line);
            ASSERT_TRUE(back.has_value()) << line.toStdString();
            EXPECT_EQ(*back, checkpoint) << line.toStdString();
        }
    }
    // A damaged checkpoint that still starts as one counts as damage in the debug log.
    struct Broken {
        const char* line;
        bool looksLikeOne;
    } const broken[] = {
        {"Table saved: impulses=x from-file=1 state=1,2 file=/a", true},
        {"Table eaten: impulses=1", false},
        {"Table saved: impulses=1 from-file=1 state=1,2 file=/a", true},
        {"Start FormCreate", false},
        {"Table saved: impulses=-1 from-file=1 state=1 file=/a", true},
        {"Table restored: impulses=1 from-file=1", true},
    };
    // The first line is refused for impulses=x and the third, whose count is valid, all the same;
    // both still count as checkpoints, as do a negative count and a restored line without its
    // later fields, while an unknown kind and a plain message do not.
    for (const Broken& b : broken) {
        const QString line = QString::fromLatin1(b.line);
        EXPECT_FALSE(ParseCheckpointLine(line).has_value()) << b.line;
        EXPECT_EQ(LooksLikeCheckpoint(line), b.looksLikeOne) << b.line;
    }
}

TEST(JournalLines, ImpulseLinesStayOneLineAndReadBack) {
    // The device lines hold control bytes, a CR LF pair, a literal backslash sequence and a byte
    // above 127; the third impulse has the largest start number and the last tick of a day.
    const Impulse cases[] = {
        DeviceImpulse(42, 3, 360000000),
        Impulse{'\x01', 7, 0, '\n', -5, std::string("\x1b[2J\r\n\\x41 \xe4")},
        Impulse{'X', 2147483647, 9, 'M', 864000000 - 1, ""},
    };
    for (const Impulse& impulse : cases) {
        const std::string line = ImpulseLogLine(impulse);
        // A raw CR or LF in the journal would split one impulse over two lines.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        const auto back = ParseImpulseLogLine(line);
        ASSERT_TRUE(back.has_value()) << line;
        EXPECT_EQ(*back, impulse);
    }
    // The line as earlier versions wrote it: the raw device line with its CR.
    const auto old = ParseImpulseLogLine(
        "Info:  StartNumber:42 Channel:3 Mode:  Time:360000000 VoraString: 0042  3  "
        "10:00:00.0000\r");
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->StartNumber, 42);
    EXPECT_EQ(old->Time, 360000000);
    EXPECT_EQ(old->VoraString, " 0042  3  10:00:00.0000\r");
    // Channel 12 is refused, as is a driver line with no impulse fields.
    EXPECT_FALSE(ParseImpulseLogLine("Info:  StartNumber:42 Channel:12 Mode:  Time:1 VoraString:"));
    EXPECT_FALSE(ParseImpulseLogLine("Interface: Vora on Com 3"));
    // A damaged one still holds its impulse's place; a driver's message does not.
    EXPECT_TRUE(LooksLikeImpulseLine("Info:  StartNumbr:42 Channel:3 Mode:  Time:36"));
    EXPECT_FALSE(LooksLikeImpulseLine("Interface: Vora on Com 3"));
    // The recovery knows how far apart two numbers can be by the bytes between them.
    const QByteArray shortest =
        StampedLine(NumberedImpulseLine(1, ImpulseLogLine(Impulse{'i', 1, 1, 'm', 1, "v"})));
    EXPECT_GE(static_cast<std::size_t>(shortest.size()), kShortestImpulseLine);
}

}  // namespace
}  // namespace harvel
