// The debug log as the table's journal, and the names of the files a table goes on in.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "race/ImpulsePlacement.h"
#include "race/TableFileNames.h"
#include "race/TableJournal.h"
#include "workbook/Workbook.h"

namespace harvel {
namespace {

// A log line as the debug log writes it: time stamp, TAB, text.
QByteArray L(const QString& text) {
    // The time stamp is the same on every line; the scanner under test only depends on the text
    // after the TAB and on the newline that ends each line.
    return "10:00:00.000\t" + text.toUtf8() + "\n";
}
// Overload for the std::string that ImpulseLogLine returns, so impulse lines go into a log without
// a detour through QString.
QByteArray L(const std::string& text) {
    return "10:00:00.000\t" + QByteArray::fromStdString(text) + "\n";
}

// The raw device text repeats number and channel and ends in a CR, so every log line built from it
// carries a CR that ImpulseLogLine has to keep off the line.
Impulse I(int number, int channel = 1, int time = 360000000) {
    return Impulse{' ',     number,
                   channel, ' ',
                   time,    " " + std::to_string(number) + "  " + std::to_string(channel) + "\r"};
}

// A few state fields get non-default values, so a round trip that drops or mixes up state entries
// fails the equality check instead of comparing defaults with defaults.
TableCheckpoint Saved(long long impulses, const QString& file) {
    TableCheckpoint checkpoint;
    checkpoint.kind = TableCheckpoint::Kind::Saved;
    checkpoint.impulses = impulses;
    checkpoint.fromFile = true;
    checkpoint.file = file;
    checkpoint.state.DayTimeRow = 17;
    checkpoint.state.LastDetectionRow = 40;
    checkpoint.state.CorrespondingTimeLast[3] = 360001234;
    checkpoint.state.ChannelColumn[9] = 26;
    return checkpoint;
}

// Lines written when a run of the program starts; the cases below show that only impulses after
// the last such start are considered.
const QByteArray kRunStart = L(QStringLiteral("Logfile opend: 12/12/26")) +
                             L(QStringLiteral("Program:/usr/lib/harvel/harvel V1,0,0,1")) +
                             L(QStringLiteral("Start FormCreate"));
// The closing line of a finished run: a log whose last run ends with it yields nothing to recover,
// as in the 'a run that closed' case.
const QByteArray kRunEnd = L(QStringLiteral("Logfile closed\n")) + "\n";

TEST(TableJournal, CheckpointLinesRoundTripAnyFileName) {
    // File names with spaces, quotes, '=', a newline, a backslash, a tab, non-ASCII text and an
    // empty name: each must stay on one line and read back exactly.
    for (const QString& file :
         {QStringLiteral("/home/t/race.xls"), QStringLiteral("/home/t/a file=with \"quotes\".xls"),
          QStringLiteral("/tmp/line\nbreak\\and\ttab.xls"), QStringLiteral("/tmp/Zeit äöü 😀.xls"),
          QString()}) {
        // Every checkpoint kind goes through the same round trip with the same count, file and
        // state.
        for (const auto kind : {TableCheckpoint::Kind::Saved, TableCheckpoint::Kind::Opened,
                                TableCheckpoint::Kind::Cleared, TableCheckpoint::Kind::Continued,
                                TableCheckpoint::Kind::Restored}) {
            // 123456789012 is above the 32-bit range, so the count must be written and read as a
            // 64-bit value.
            TableCheckpoint checkpoint = Saved(123456789012LL, file);
            checkpoint.kind = kind;
            const QString line = CheckpointLine(checkpoint);
            // A raw newline would split the checkpoint over two log lines, and a line-by-line
            // reader would then miss it.
            EXPECT_FALSE(line.contains(u'\n')) << line.toStdString();
            const auto back = ParseCheckpointLine(line);
            ASSERT_TRUE(back.has_value()) << line.toStdString();
            EXPECT_EQ(*back, checkpoint) << line.toStdString();
        }
    }
    // Each must give no value: a non-numeric or negative count, an unknown kind, a state the
    // parser does not accept, and a line that is no checkpoint at all.
    for (const char* broken :
         {"Table saved: impulses=x from-file=1 state=1,2 file=/a", "Table eaten: impulses=1",
          "Table saved: impulses=1 from-file=1 state=1,2 file=/a", "Start FormCreate",
          "Table saved: impulses=-1 from-file=1 state=1 file=/a"}) {
        EXPECT_FALSE(ParseCheckpointLine(QString::fromLatin1(broken)).has_value()) << broken;
    }
}

TEST(TableJournal, ImpulseLinesStayOneLineAndReadBack) {
    // Cases: a plain impulse; control bytes, CR, LF and an escape sequence in every text field
    // with a negative time; the int maximum with an empty raw text.
    const Impulse cases[] = {
        I(42, 3, 360000000),
        Impulse{'\x01', 7, 0, '\n', -5, std::string("\x1b[2J\r\n\\x41 \xe4")},
        Impulse{'X', 2147483647, 9, 'M', 864000000 - 1, ""},
    };
    for (const Impulse& impulse : cases) {
        const std::string line = ImpulseLogLine(impulse);
        // A CR or LF in the line would split it in the log, so ImpulseLogLine must encode them.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        const auto back = ParseImpulseLogLine(line);
        ASSERT_TRUE(back.has_value()) << line;
        EXPECT_EQ(*back, impulse);
    }
    // The line as earlier versions wrote it: the raw device line with its CR.
    const auto old = ParseImpulseLogLine(
        "Info:  StartNumber:42 Channel:3 Mode:  Time:360000000 VoraString: 0042  3  "
        "10:00:00.0000\r");
    // The older form is still read, and its raw text comes back with the CR it was written with.
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->StartNumber, 42);
    EXPECT_EQ(old->Time, 360000000);
    EXPECT_EQ(old->VoraString, " 0042  3  10:00:00.0000\r");
    // An older-form line with channel 12 and no raw text is refused, as is an unrelated log line,
    // so the scan skips them instead of counting them.
    EXPECT_FALSE(ParseImpulseLogLine("Info:  StartNumber:42 Channel:12 Mode:  Time:1 VoraString:"));
    EXPECT_FALSE(ParseImpulseLogLine("Interface: Vora on Com 3"));
}

TEST(TableJournal, UnsavedImpulsesOfAnUnfinishedRun) {
    // Builds log lines for impulses numbered from..to, all on channel 1 at the same time.
    const auto impulses = [](int from, int to) {
        QByteArray bytes;
        for (int n = from; n <= to; ++n)
            bytes += L(ImpulseLogLine(I(n)));
        return bytes;
    };
    const QByteArray closedRun = kRunStart + impulses(1, 3) + kRunEnd;
    struct Case {
        const char* name;
        QByteArray log;
        // nullopt means nothing is to be recovered; otherwise the start numbers that must be
        // returned, in order.
        std::optional<std::vector<int>> unsaved;  // start numbers
        // File of the checkpoint the recovery builds on; empty when no save came before.
        QString baseFile;
    };
    // The checkpoint's count decides, not its place: in 'impulses during a save' five impulses
    // come before a checkpoint with count 3, so 1 to 3 are saved and 4, 5 and 6 are not.
    const Case cases[] = {
        {"a run that closed", closedRun, std::nullopt, {}},
        {"killed before any save",
         closedRun + kRunStart + impulses(1, 4),
         std::vector<int>{1, 2, 3, 4},
         {}},
        {"killed after a save",
         kRunStart + impulses(1, 3) + L(CheckpointLine(Saved(3, "/r.xls"))) + impulses(4, 5),
         std::vector<int>{4, 5}, QStringLiteral("/r.xls")},
        // A save's checkpoint comes when the file is written; what came meanwhile is not in it.
        {"impulses during a save",
         kRunStart + impulses(1, 5) + L(CheckpointLine(Saved(3, "/r.xls"))) + impulses(6, 6),
         std::vector<int>{4, 5, 6}, QStringLiteral("/r.xls")},
        {"everything saved",
         kRunStart + impulses(1, 3) + L(CheckpointLine(Saved(3, "/r.xls"))),
         std::nullopt,
         {}},
        {"killed with no impulse", closedRun + kRunStart, std::nullopt, {}},
        {"the last checkpoint counts",
         kRunStart + impulses(1, 2) + L(CheckpointLine(Saved(2, "/a.xls"))) + impulses(3, 4) +
             L(CheckpointLine(Saved(4, "/b.xls"))) + impulses(5, 5),
         std::vector<int>{5}, QStringLiteral("/b.xls")},
        {"a line cut by the kill",
         kRunStart + impulses(1, 2) + "10:00:00.000\tInfo:  Sta",
         std::vector<int>{1, 2},
         {}},
        {"no log", QByteArray(), std::nullopt, {}},
    };
    // The has_value comparison comes first, so a mismatch fails with the case's name instead of
    // reaching into an empty optional.
    for (const Case& test : cases) {
        const auto found = FindUnsavedImpulses(test.log);
        ASSERT_EQ(found.has_value(), test.unsaved.has_value()) << test.name;
        if (!found)
            continue;
        std::vector<int> numbers;
        for (const Impulse& impulse : found->impulses)
            numbers.push_back(impulse.StartNumber);
        EXPECT_EQ(numbers, *test.unsaved) << test.name;
        // Without a base checkpoint the expected file is the empty QString, which the cases
        // without a save rely on.
        EXPECT_EQ(found->base ? found->base->file : QString(), test.baseFile) << test.name;
    }
}

// A kill can cut the log anywhere, even inside a character: the scan never fails.
TEST(TableJournal, ALogCutAtAnyByteIsScanned) {
    // Each raw text holds a non-ASCII byte, a backslash and a CR, and the checkpoint after the
    // third impulse has a file name that needs escaping too.
    QByteArray log = kRunStart;
    for (int n = 1; n <= 6; ++n) {
        Impulse impulse = I(n);
        impulse.VoraString = std::string("\xe4\\x\r", 4);
        log += L(ImpulseLogLine(impulse));
        if (n == 3) {
            log += L(CheckpointLine(Saved(3, QStringLiteral("/r\u00e4ce\\x.xls"))));
        }
    }
    // Every prefix is scanned, from empty to the whole log; a cut inside an escape or a multibyte
    // sequence must not yield more impulses than were written.
    for (qsizetype cut = 0; cut <= log.size(); ++cut) {
        const auto found = FindUnsavedImpulses(log.left(cut));
        if (found) {
            EXPECT_LE(found->impulses.size(), 6u) << cut;
        }
    }
}

TEST(TableFileNames, ContinuationsCountOnAndSkipTakenNames) {
    QTemporaryDir dir;
    const QString d = dir.path() + u'/';
    struct Case {
        QString path;
        QStringList existing;
        QString expected;
    };
    // A plain name gets -2; a name already ending in -2 gets another -2 rather than counting up;
    // taken names are skipped; the extension's case is kept; a name without extension gets .xls; a
    // date's digits are left alone.
    const Case cases[] = {
        {d + "race.xls", {}, d + "race-2.xls"},
        {d + "race-2.xls", {}, d + "race-2-2.xls"},
        {d + "race.xls", {d + "race-2.xls", d + "race-3.xls"}, d + "race-4.xls"},
        {d + "Race.XLS", {}, d + "Race-2.XLS"},
        {d + "race", {}, d + "race-2.xls"},
        {d + "2026-12-12.xls", {}, d + "2026-12-12-2.xls"},
    };
    for (const Case& test : cases) {
        for (const QString& name : test.existing) {
            // Opening for writing creates an empty file, which is enough for ContinuationFileName
            // to treat the name as taken.
            QFile(name).open(QIODevice::WriteOnly);
        }
        EXPECT_EQ(ContinuationFileName(test.path), test.expected) << test.path.toStdString();
        for (const QString& name : test.existing) {
            // Removed again so the next case starts from an empty folder.
            QFile::remove(name);
        }
    }
    const QDateTime at(QDate(2026, 12, 12), QTime(14, 12, 35));
    // Date and time go into the name with '-' between the time fields; once that name is taken, '
    // (2)' is added before the extension.
    EXPECT_EQ(AutomaticFileName(dir.path(), at), d + "Harvel 2026-12-12 14-12-35.xls");
    QFile(d + "Harvel 2026-12-12 14-12-35.xls").open(QIODevice::WriteOnly);
    EXPECT_EQ(AutomaticFileName(dir.path(), at), d + "Harvel 2026-12-12 14-12-35 (2).xls");
    // The cleared copy joins date and time without separators.
    EXPECT_EQ(ClearedCopyName(d + "race.xls", at), d + "race-cleared-20261212-141235.xls");
}

TEST(TableFit, AnImpulseFitsUntilTheLastRowOfBothSheets) {
    Workbook book;
    // ImpulseFits checks both sheets, so the book gets its sheets before any state is set.
    book.InsertSheets(2, 1);
    TableState state;
    const Impulse impulse{' ', 1, 0, ' ', 360000000, {}};
    // Both rows at kMaxRow still fit: the last row is usable.
    state.LastDetectionRow = Workbook::kMaxRow;
    state.DayTimeRow = Workbook::kMaxRow;
    EXPECT_TRUE(ImpulseFits(book, state, impulse)) << "the last row takes it";
    state.LastDetectionRow = Workbook::kMaxRow + 1;
    EXPECT_FALSE(ImpulseFits(book, state, impulse)) << "the log sheet is full";
    state.LastDetectionRow = 1;
    // With the row counters well inside the limit, a taken cell in the last row of the pairing
    // sheet still refuses the impulse.
    book.SetTextAt(kPairingSheet, Workbook::kMaxRow, 1, QStringLiteral("x"));
    EXPECT_FALSE(ImpulseFits(book, state, impulse)) << "its cell in the last row is taken";
    // A last corresponding time set for channel 0 moves the impulse's pairing row past the last
    // row, so it no longer fits even with the cell emptied again.
    state.CorrespondingTimeLast[0] = 350000000;
    book.SetTextAt(kPairingSheet, Workbook::kMaxRow, 1, QString());
    EXPECT_FALSE(ImpulseFits(book, state, impulse)) << "the window opens a row past the last";
    // PairingRowFor shows the row it would use: kMaxRow + 1.
    EXPECT_EQ(PairingRowFor(book, state, impulse), Workbook::kMaxRow + 1);
}

}  // namespace
}  // namespace harvel
