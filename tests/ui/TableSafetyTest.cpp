// No command of the main window loses or overwrites a stored time: full sheets, failed
// Opens and saves, a language change, Clear Table, and a crash's unsaved impulses.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTimer>

#include "device/Impulse.h"
#include "links/LinkSupervisor.h"
#include "links/SerialLink.h"
#include "race/ImpulsePlacement.h"
#include "race/RaceJournal.h"
#include "race/RaceRecovery.h"
#include "race/RaceTable.h"
#include "race/TableFile.h"
#include "support/BackupLines.h"
#include "support/FileBytes.h"
#include "support/ProgramWindows.h"
#include "support/Pty.h"
#include "support/ScratchEnvironment.h"
#include "support/ScriptedInteraction.h"
#include "ui/Unit1.h"
#include "widgets/TF1Book.h"
#include "workbook/Workbook.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

using test::Pty;
using test::WaitUntil;

using test::ReadBytes;
using test::WriteBytes;

// Start numbers in the log sheet of a workbook, in row order.
std::vector<int> LogNumbers(const WorkbookData& data) {
    // Sheet index 1 is the log sheet, and column 2 holds start numbers. A workbook with fewer than
    // two sheets gives an empty list, and text that is no number reads as 0.
    std::vector<int> numbers;
    if (data.sheets.size() < 2)
        return numbers;
    for (const auto& cell : data.sheets[1].cells) {
        if (cell.col == 2)
            numbers.push_back(cell.text.toInt());
    }
    return numbers;
}

// The time is counted in ten-thousandths of a second. For example, 360004500 gives h = 10, m = 0,
// s = 0 and f = 4500, so the text is "10:00:00.4500".
QByteArray SerialLine(int number, int channel, int time) {
    const int h = time / 36000000, m = time / 600000 % 60, s = time / 10000 % 60, f = time % 10000;
    const QString text = QStringLiteral("%1:%2:%3.%4")
                             .arg(h, 2, 10, QChar(u'0'))
                             .arg(m, 2, 10, QChar(u'0'))
                             .arg(s, 2, 10, QChar(u'0'))
                             .arg(f, 4, 10, QChar(u'0'));
    // The number is cut to four digits, so 12345 is sent as "2345". The channel becomes a single
    // digit, which covers channels 0 to 9. Each line ends with a carriage return.
    return QByteArray::fromStdString(
        test::BackupLine(' ', QString::number(number % 10000).rightJustified(4, u'0').toStdString(),
                         static_cast<char>('0' + channel), ' ', text.toStdString()) +
        "\r");
}

// Unlike the setup dialog tests, the windows are built only by Start, so a test can write settings
// first and can stop and restart the program within one test.
class TableSafety : public ::testing::Test {
protected:
    void Start(int comPort = -1) {
        // The port is stored before the windows are built so that they read it when they start.
        // Tests that use port 7 link a pseudo-terminal as ports/com7 under the scratch root.
        TRegTools().WriteInteger(SettingsKey, QStringLiteral("Com Port"), comPort);
        windows = std::make_unique<test::ProgramWindows>(env.Root());
    }
    void Stop() { windows.reset(); }
    TForm1& Form() { return *windows->form; }
    Workbook& Book() { return Form().Backup()->Book(); }
    [[nodiscard]] QString Docs() const {
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    }
    [[nodiscard]] QString Path(const char* name) const {
        return env.Root() + u'/' + QLatin1String(name);
    }
    void Receive(int number, int channel = 1, int time = 360000000) {
        // The impulse is emitted on the links' signal, just as a received line would be. The
        // default time 360000000 is 10:00:00.0000 in SerialLine's unit.
        emit Form().TheStation().Links().impulse(Impulse{' ', number, channel, ' ', time, "line"});
    }
    void SaveAs(const QString& path) {
        // The queued path answers the next save dialog that Save as shows.
        ui.saveAnswers.push_back(path);
        Form().SaveasClick();
    }
    // The log sheet full up to its last row, as after opening a full race file.
    void FillLogSheet() {
        // Every row of the log sheet gets a number, and the next detection row is set one past the
        // last, so the next impulse has no row left.
        for (int row = 1; row <= Workbook::kMaxRow; ++row) {
            Book().SetTextAt(kLogSheet, row, 2, QString::number(row));
        }
        Form().TheStation().Race().Table().LastDetectionRow = Workbook::kMaxRow + 1;
    }
    [[nodiscard]] QString DebugLog() const {
        return QString::fromUtf8(ReadBytes(ZelLog::DefaultPath()));
    }
    [[nodiscard]] int DebugLogCount(const QString& what) const {
        return static_cast<int>(DebugLog().count(what));
    }

    test::ScratchEnvironment env;
    test::ScriptedInteraction ui;
    std::unique_ptr<test::ProgramWindows> windows;
};

TEST_F(TableSafety, AFullSheetGoesOnInANewWorkbookWithoutABox) {
    struct Case {
        const char* name;
        bool logFull;
        bool named;
    };
    // The three cases cover a full log sheet and a full pairing sheet, and a full table with no
    // file name yet.
    for (const Case& test : {Case{"log sheet full, named file", true, true},
                             Case{"pairing sheet full, named file", false, true},
                             Case{"log sheet full, no file yet", true, false}}) {
        SCOPED_TRACE(test.name);
        Start();
        if (test.named) {
            SaveAs(Path("race.xls"));
        }
        if (test.logFull) {
            FillLogSheet();
        } else {
            // Channel 0's cell in the last row is taken: its next impulse needs row 65537.
            Book().SetTextAt(kPairingSheet, Workbook::kMaxRow, 1, QStringLiteral("9:59:59.0000"));
            // The next channel 0 impulse would need row 65537.
            Form().TheStation().Race().Table().DayTimeRow = Workbook::kMaxRow;
        }
        for (int n = 1; n <= 3; ++n) {
            // Channel 0 impulses are used so that the pairing case hits the full cell of column 1.
            Receive(n, 0, 360000000 + n);
        }
        QCoreApplication::processEvents();
        // A full sheet must end neither in a box nor in a message.
        EXPECT_TRUE(ui.boxes.empty()) << ui.boxes[0].text.toStdString();
        EXPECT_TRUE(ui.messages.empty());

        // The full table is in its file, the new one goes on in row 1 of both sheets.
        const QString full = test.named ? Path("race.xls") : QString();
        const QString next = Form().TheStation().File().FileName();
        if (test.named) {
            EXPECT_EQ(next, Path("race-2.xls"));
        } else {
            EXPECT_TRUE(QFileInfo(next).fileName().startsWith(QStringLiteral("Harvel ")));
            EXPECT_TRUE(next.endsWith(QStringLiteral("-2.xls"))) << next.toStdString();
        }
        // An unnamed full table is saved under the continuation name without "-2". For example,
        // "/d/Harvel X-2.xls" loses its last six characters and gets ".xls", which gives
        // "/d/Harvel X.xls".
        const QString fullFile = test.named ? full : next.left(next.size() - 6) + ".xls";
        const WorkbookData saved = ReadXls(fullFile);
        if (test.logFull) {
            EXPECT_EQ(LogNumbers(saved).size(), static_cast<std::size_t>(Workbook::kMaxRow));
        } else {
            EXPECT_EQ(saved.sheets[0].cells.back().row, Workbook::kMaxRow);
        }
        // The new workbook starts at row 1 with the three impulses, and it carries the headings
        // that a fresh table has.
        EXPECT_EQ(Book().TextAt(kLogSheet, 1, 2), QStringLiteral("1"));
        EXPECT_EQ(Book().TextAt(kLogSheet, 3, 2), QStringLiteral("3"));
        EXPECT_EQ(Book().TextAt(kPairingSheet, 1, 1), QStringLiteral("10:00:00.0001"));
        EXPECT_EQ(Book().HeadingAt(kLogSheet, 5), QStringLiteral("Time"));
        EXPECT_EQ(Book().HeadingAt(kPairingSheet, 1), QStringLiteral("C0"));
        EXPECT_TRUE(Book().Modified());
        EXPECT_TRUE(Form().Status().SaveStateText().contains(QFileInfo(next).fileName()))
            << Form().Status().SaveStateText().toStdString();
        EXPECT_TRUE(Form().windowTitle().startsWith(QFileInfo(next).fileName()));
        EXPECT_TRUE(DebugLog().contains(QStringLiteral("continued in ") + next));

        Form().Save1Click();
        EXPECT_EQ(LogNumbers(ReadXls(next)), (std::vector<int>{1, 2, 3}));
        Stop();
        // Workbooks and the documents folder are removed, so the next case finds no earlier
        // race-2.xls or Harvel file.
        for (const QString& name : QDir(env.Root()).entryList({QStringLiteral("*.xls")})) {
            QFile::remove(Path(name.toLocal8Bit().constData()));
        }
        QDir(Docs()).removeRecursively();
    }
}

TEST_F(TableSafety, EveryImpulseOfALongSerialReadSurvivesAFullTable) {
    Pty pty;
    QDir().mkpath(env.Root() + QStringLiteral("/ports"));
    ASSERT_TRUE(pty.LinkAs(env.Root() + QStringLiteral("/ports/com7")));
    Start(7);
    ASSERT_TRUE(Form().TheStation().Links().Serial()->ok());
    SaveAs(Path("race.xls"));
    // 500 rows left: a read of 3,000 lines fills the sheet in the middle.
    for (int row = 1; row <= Workbook::kMaxRow - 500; ++row) {
        Book().SetTextAt(kLogSheet, row, 2, QString::number(-row));
    }
    // Only rows kMaxRow - 499 to kMaxRow are left, which is 500 rows for 3000 lines. The sheet
    // fills in the middle of the read.
    Form().TheStation().Race().Table().LastDetectionRow = Workbook::kMaxRow - 499;
    QByteArray stream;
    for (int n = 1; n <= 3000; ++n) {
        // The channels cycle through 0 to 3, and the times are 1500 units (0.15 s) apart, so they
        // stay in order.
        stream += SerialLine(n, n % 4, 360000000 + 1500 * n);
    }
    pty.Write(stream);
    ASSERT_TRUE(
        WaitUntil([&] { return Form().TheStation().Race().ReceivedCount() == 3000; }, 20000))
        << Form().TheStation().Race().ReceivedCount();
    QCoreApplication::processEvents();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(ui.exceptions.empty());
    // Each impulse is logged exactly once in the debug log.
    EXPECT_EQ(DebugLogCount(QStringLiteral("\tInfo:")), 3000);
    // Every impulse in exactly one of the two workbooks, in order.
    Form().Save1Click();
    std::vector<int> numbers;
    // Only the positive numbers from the first file are impulses. The rest continue in race-2.xls,
    // and together the two files must give 1 to 3000 in order.
    for (const int n : LogNumbers(ReadXls(Path("race.xls")))) {
        if (n > 0)
            numbers.push_back(n);
    }
    const std::vector<int> rest = LogNumbers(ReadXls(Path("race-2.xls")));
    numbers.insert(numbers.end(), rest.begin(), rest.end());
    ASSERT_EQ(numbers.size(), 3000u);
    for (int n = 1; n <= 3000; ++n) {
        EXPECT_EQ(numbers[static_cast<std::size_t>(n - 1)], n);
    }
}

TEST_F(TableSafety, AFullTableThatNoFolderTakesIsKeptWithOneBox) {
    // As root no permission stops a write: a file where a folder should be does.
    WriteBytes(Path("notafolder"), "x");
    Start();
    SaveAs(Path("notafolder/race.xls"));
    ASSERT_EQ(ui.boxes.size(), 1u) << "the Save as itself fails";
    QDir(Docs()).removeRecursively();
    // With the documents folder also replaced by a file, no place is left to save the full table.
    WriteBytes(Docs(), "x");  // and the documents folder is no folder either
    ui.boxes.clear();
    Form().Action("Autosave1")->setChecked(true);
    FillLogSheet();
    for (int n = 1; n <= 50; ++n) {
        Receive(n);
    }
    // The condition never holds, so this only lets events run for 100 ms, in which autosave or
    // further boxes could appear.
    WaitUntil([] { return false; }, 100);
    ASSERT_EQ(ui.boxes.size(), 1u) << "one box for the full table, none per impulse";
    EXPECT_TRUE(ui.boxes[0].text.startsWith(QStringLiteral("Could not save data file!")));
    // The table goes on in a new workbook that holds the 50 impulses, even though the full one
    // could not be saved.
    EXPECT_EQ(Book().LastRow(kLogSheet), 50);

    // The documents folder comes back: the next save writes the kept table there too.
    QFile::remove(Docs());
    QDir().mkpath(Docs());
    SaveAs(Path("race-new.xls"));
    // Save as writes the current 50 rows to the new file. The kept full table must then also reach
    // the restored documents folder, with all kMaxRow rows.
    EXPECT_EQ(LogNumbers(ReadXls(Path("race-new.xls"))).size(), 50u);
    const QStringList kept = QDir(Docs()).entryList({QStringLiteral("Harvel *.xls")});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(LogNumbers(ReadXls(Docs() + u'/' + kept[0])).size(),
              static_cast<std::size_t>(Workbook::kMaxRow));
}

TEST_F(TableSafety, AFailedOpenChangesNothingAndAutosaveLeavesTheFileAlone) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // None of these contents is a readable workbook. They cover a foreign format, a zipped format,
    // no bytes at all, and a compound file cut short.
    const Case cases[] = {
        {"an HTML page", "<html><body><table><tr><td>10:00:00</td></tr></table></body></html>"},
        {"a zipped workbook", QByteArray("PK\x03\x04\x14\x00\x06\x00", 8) + QByteArray(400, 'z')},
        {"an empty file", QByteArray()},
        {"a cut compound file",
         QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\0')},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Start();
        SaveAs(Path("race.xls"));
        Receive(1, 1, 360000000);
        Receive(2, 1, 360100000);
        Form().Save1Click();
        // The file's bytes and a copy of the table state are taken so that the failed open can be
        // shown to have changed neither.
        const QByteArray race = ReadBytes(Path("race.xls"));
        const TableState state = Form().TheStation().Race().Table();
        WriteBytes(Path("results.xls"), test.bytes);

        ui.openAnswers = {Path("results.xls")};
        Form().open1Click();
        // There is exactly one box, starting with the failure text and the path.
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_TRUE(ui.boxes[0].text.startsWith(QStringLiteral("Could not open Excel File!\n") +
                                                Path("results.xls")));
        EXPECT_EQ(Form().TheStation().File().FileName(), Path("race.xls"));
        EXPECT_TRUE(Form().TheStation().Race().Table() == state);
        EXPECT_EQ(Book().TextAt(kLogSheet, 2, 2), QStringLiteral("2"));

        // More impulses and autosave ticks: they go to the race's file, never the other.
        Receive(3, 1, 360200000);
        // An autosave tick after the failure must write the race's file and leave the chosen file
        // as it was.
        Form().TheStation().File().AutosaveTick();
        EXPECT_EQ(ReadBytes(Path("results.xls")), test.bytes);
        EXPECT_NE(ReadBytes(Path("race.xls")), race);
        // race.xls changed and holds all three impulses.
        EXPECT_EQ(LogNumbers(ReadXls(Path("race.xls"))), (std::vector<int>{1, 2, 3}));
        ui.boxes.clear();
        Stop();
    }
}

// What Open left out is worded in the user's language, though the workbook reader that
// found it runs in a process of its own.
TEST_F(TableSafety, OpensNoteOnWhatWasLeftOutIsInTheUsersLanguage) {
    WriteXls(
        WorkbookData{{SheetData{QStringLiteral("Läufe"),
                                {{1, 1, QStringLiteral("Bib")}, {1, 256, QStringLiteral("far")}},
                                {}}}},
        Path("beyond.xls"));
    // The cell in column IV moved to column 301, past what a sheet holds.
    QByteArray bytes = ReadBytes(Path("beyond.xls"));
    // The label record's bytes appear exactly once, which is checked before the replace, so only
    // that cell's column changes.
    const QByteArray label("\xFD\x00\x0A\x00\x00\x00\xFF\x00", 8);
    ASSERT_EQ(bytes.count(label), 1);
    bytes.replace(label, QByteArray("\xFD\x00\x0A\x00\x00\x00\x2C\x01", 8));
    WriteBytes(Path("beyond.xls"), bytes);

    const struct {
        const char* language;
        const char* note;
    } cases[] = {
        {"", "Läufe: 1 cell beyond the last column (IV) left out"},
        {"/Deutsch.lng", "Läufe: 1 Zelle hinter der letzten Spalte (IV) ausgelassen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // An empty language entry means the built-in English texts.
        const QString language =
            *c.language ? QStringLiteral(HARVEL_LANGUAGES) + QLatin1String(c.language) : QString();
        TRegTools().WriteString(FilesKey, QStringLiteral("Load Language File"), language);
        Start();
        ui.boxes.clear();
        ui.openAnswers = {Path("beyond.xls")};
        Form().open1Click();
        ASSERT_EQ(ui.boxes.size(), 1u);
        // The box holds the path, a newline and the note in the chosen language, and the cell that
        // could be read is still opened.
        EXPECT_EQ(ui.boxes[0].text, Path("beyond.xls") + u'\n' + QString::fromUtf8(c.note));
        EXPECT_EQ(Book().TextAt(1, 1, 1), QStringLiteral("Bib"));
        // Nothing in the loop removes the debug log, so the second run's count includes the first
        // run's line.
        EXPECT_EQ(
            DebugLogCount(QStringLiteral("Läufe: 1 cell beyond the last column (IV) left out")),
            *c.language ? 2 : 1)
            << "the debug log keeps its English";
        Stop();
    }
}

TEST_F(TableSafety, ImpulsesDuringALongOpenAreLoggedAtOnceAndPlacedBelowTheOpenedRows) {
    Pty pty;
    QDir().mkpath(env.Root() + QStringLiteral("/ports"));
    ASSERT_TRUE(pty.LinkAs(env.Root() + QStringLiteral("/ports/com7")));
    SheetData pairing{QStringLiteral("DayTime"), {}, {}};
    SheetData log{QStringLiteral("LastDetection"), {}, {}};
    // The 40000 rows in both sheets make the read long enough for impulses to arrive while it
    // runs.
    for (int row = 1; row <= 40000; ++row) {
        log.cells.push_back({row, 2, QString::number(-row)});
        pairing.cells.push_back({row, 1, QStringLiteral("9:00:00.0000")});
    }
    WriteXls(WorkbookData{{pairing, log}}, Path("big.xls"));
    Start(7);
    ui.openAnswers = {Path("big.xls")};
    // The device goes on while the file is read; the pointer shows that it is read.
    bool busy = false;
    // A zero timer fires only once open1Click processes events, that is, while the file is read.
    // It records whether the busy pointer is shown and sends two lines then.
    QTimer::singleShot(0, [&] {
        busy = QGuiApplication::overrideCursor() != nullptr &&
               QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
        pty.Write(SerialLine(1, 1, 360000000) + SerialLine(2, 2, 360010000));
    });
    Form().open1Click();
    EXPECT_TRUE(busy);
    // The override pointer must be gone once Open returns.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    WaitUntil([&] { return Book().LastRow(kLogSheet) == 40002; });
    // Logged at once, and again after the opened file's checkpoint: they were placed in the
    // table the file replaced, and a crash before the next save restores them into it.
    EXPECT_EQ(DebugLogCount(QStringLiteral("\tInfo:")), 4);
    // The opened rows stay, and the two impulses follow at rows 40001 and 40002.
    EXPECT_EQ(Book().TextAt(kLogSheet, 40000, 2), QStringLiteral("-40000"));
    EXPECT_EQ(Book().TextAt(kLogSheet, 40001, 2), QStringLiteral("1"));
    EXPECT_EQ(Book().TextAt(kLogSheet, 40002, 2), QStringLiteral("2"));
    EXPECT_EQ(Form().TheStation().File().FileName(), Path("big.xls"));
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(TableSafety, OpenAsksBeforeUnsavedImpulsesAreDropped) {
    WriteXls(WorkbookData{{SheetData{QStringLiteral("A"), {{1, 1, QStringLiteral("x")}}, {}},
                           SheetData{QStringLiteral("B"), {}, {}}}},
             Path("other.xls"));
    // Each answer to "Save?" is paired with whether the file dialog appears and whether race.xls
    // gets the impulse.
    struct Case {
        MessageResult answer;
        bool opened;
        bool savedFirst;
    };
    for (const Case& test :
         {Case{MessageResult::Cancel, false, false}, Case{MessageResult::No, true, false},
          Case{MessageResult::Yes, true, true}}) {
        SCOPED_TRACE(static_cast<int>(test.answer));
        Start();
        SaveAs(Path("race.xls"));
        Receive(7);
        ui.answers = {test.answer};
        ui.openAnswers = {Path("other.xls")};
        Form().open1Click();
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, QStringLiteral("Data changed. Save?"));
        EXPECT_EQ(ui.boxes[0].buttons, MessageButtons::YesNoCancel);
        EXPECT_EQ(ui.openDialogs.size(), test.opened ? 1u : 0u);
        EXPECT_EQ(Form().TheStation().File().FileName(),
                  test.opened ? Path("other.xls") : Path("race.xls"));
        // SaveAs wrote race.xls before impulse 7 arrived, so it holds impulse 7 only when Yes
        // saves first.
        EXPECT_EQ(LogNumbers(ReadXls(Path("race.xls"))).size(), test.savedFirst ? 1u : 0u);
        ui.boxes.clear();
        ui.openDialogs.clear();
        Stop();
    }
}

// Impulses that come while Open asks its question or shows its dialog are placed (and
// saved) at once, and go below the rows of the table that is in place when Open ends too,
// so a table that Open replaces never takes them away; a failed Open placed them before
// its box.
TEST_F(TableSafety, ImpulsesDuringOpensQuestionAndDialogAreNeverReplaced) {
    SheetData log{QStringLiteral("LastDetection"), {}, {}};
    for (int row = 1; row <= 3; ++row) {
        log.cells.push_back({row, 2, QString::number(-row)});
    }
    WriteXls(WorkbookData{{SheetData{QStringLiteral("DayTime"), {}, {}}, log}},
             Path("earlier.xls"));
    WriteBytes(Path("notes.xls"), "<html>not a workbook</html>");
    struct Case {
        const char* name;
        bool unsaved;                         // impulse 7 came before Open
        std::optional<MessageResult> answer;  // to "Save?"
        std::optional<const char*> file;      // chosen in the dialog
        std::vector<int> table;               // the log sheet's numbers afterwards
        std::vector<int> race;                // race.xls afterwards
    };
    // Each case gives the expected log numbers of the table left in place and of race.xls. The
    // negative rows are those of earlier.xls.
    for (const Case& test : {
             Case{"file chosen", false, {}, "earlier.xls", {-1, -2, -3, 10, 11}, {}},
             Case{"dialog cancelled", false, {}, {}, {10, 11}, {}},
             Case{"file unreadable", false, {}, "notes.xls", {10, 11}, {}},
             Case{"unsaved, not saved",
                  true,
                  MessageResult::No,
                  "earlier.xls",
                  {-1, -2, -3, 9, 10, 11},
                  {}},
             Case{"unsaved, saved first",
                  true,
                  MessageResult::Yes,
                  "earlier.xls",
                  {-1, -2, -3, 9, 10, 11},
                  {7, 9}},
         }) {
        SCOPED_TRACE(test.name);
        Start();
        SaveAs(Path("race.xls"));
        if (test.unsaved) {
            Receive(7);
        }
        if (test.answer) {
            ui.answers = {*test.answer};
        }
        int placedAtTheBox = -1;
        // When a "Save?" answer is scripted, the first box is that question, and impulse 9 arrives
        // while it is up. Any other box is a failed Open's, and the row count is recorded at that
        // moment.
        ui.onBox = [&] {
            if (test.answer && ui.boxes.size() == 1) {
                Receive(9);  // while "Save?" is up
            } else {
                placedAtTheBox = Book().LastRow(kLogSheet);
            }
        };
        // Impulses 10 and 11 arrive while the file dialog is open.
        ui.onFileDialog = [&] {
            Receive(10);
            Receive(11);
        };
        // No path means the file dialog was cancelled.
        ui.openAnswers = {test.file ? std::optional<QString>(Path(*test.file)) : std::nullopt};
        Form().open1Click();
        EXPECT_EQ(LogNumbers(Book().Snapshot()), test.table);
        EXPECT_EQ(LogNumbers(ReadXls(Path("race.xls"))), test.race);
        if (placedAtTheBox >= 0) {
            // At a failed Open's box, impulses 10 and 11 already fill rows 1 and 2.
            EXPECT_EQ(placedAtTheBox, 2) << "the failed Open's box came before the impulses";
        }
        // The hooks and queues are reset so that the next case's Open starts with no leftover
        // behaviour.
        ui.onBox = nullptr;
        ui.onFileDialog = nullptr;
        ui.boxes.clear();
        ui.answers.clear();
        Stop();
    }
}

// Open's "Save? Yes" that fails keeps the table; its box holds up no impulse.
TEST_F(TableSafety, AFailedSaveBeforeOpenKeepsTheTableAndPlacesImpulsesBeforeItsBox) {
    Start();
    SaveAs(Path("race.xls"));
    Receive(7);
    // A folder in place of race.xls makes saving to it fail.
    QFile::remove(Path("race.xls"));
    ASSERT_TRUE(QDir().mkdir(Path("race.xls")));
    ui.answers = {MessageResult::Yes};
    int rowsAtTheBox = 0;
    ui.onBox = [&] {
        if (ui.boxes.size() == 1) {
            Receive(8);  // while "Save?" is up
        } else {
            Receive(9);
            // The second box is the save failure, and the impulse arriving during it is placed
            // before the box ends: rows 7, 8 and 9 give 3.
            rowsAtTheBox = Book().LastRow(kLogSheet);
        }
    };
    ui.openAnswers = {Path("race.xls")};
    Form().open1Click();
    ui.onBox = nullptr;
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_TRUE(ui.boxes[1].text.contains(QLatin1String("is a folder")))
        << ui.boxes[1].text.toStdString();
    // No file dialog follows a failed save.
    EXPECT_TRUE(ui.openDialogs.empty());
    EXPECT_EQ(rowsAtTheBox, 3);
    EXPECT_EQ(LogNumbers(Book().Snapshot()), (std::vector<int>{7, 8, 9}));
}

// Clear Table saves the race and copies it first; impulses that come meanwhile are in no
// file yet, so they go into the cleared table instead of being cleared with it.
TEST_F(TableSafety, ImpulsesDuringClearTablesSaveGoIntoTheClearedTable) {
    Start();
    SaveAs(Path("race.xls"));
    // Rows enough that the save is still running when the impulses come.
    for (int row = 1; row <= 40000; ++row) {
        Book().SetTextAt(kLogSheet, row, 2, QString::number(-row));
    }
    Form().TheStation().Race().Table().LastDetectionRow = 40001;
    ui.answers = {MessageResult::Yes};
    // The zero timer fires inside ClearTable1Click's event processing, during the save.
    QTimer::singleShot(0, [&] {
        Receive(501);
        Receive(502);
    });
    Form().ClearTable1Click();
    // The impulses may be placed after ClearTable1Click returns, so the test waits until the
    // cleared table holds them.
    WaitUntil([&] { return !LogNumbers(Book().Snapshot()).empty(); });
    EXPECT_EQ(LogNumbers(Book().Snapshot()), (std::vector<int>{501, 502}));
    const QStringList copies =
        QDir(env.Root()).entryList({QStringLiteral("race-cleared-*.xls")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    // The copy holds the whole race as it stood before the clear, including its last row -40000.
    const std::vector<int> saved = LogNumbers(ReadXls(Path(copies[0].toUtf8().constData())));
    ASSERT_EQ(saved.size(), 40000u);
    EXPECT_EQ(saved.back(), -40000);
    // Each of the two impulses is logged once.
    EXPECT_EQ(DebugLogCount(QStringLiteral("\tInfo:")), 2);

    // A race that cannot be kept is not cleared, and its box holds up no impulse.
    QFile::remove(Path("race.xls"));
    ASSERT_TRUE(QDir().mkdir(Path("race.xls")));
    ui.boxes.clear();
    ui.answers = {MessageResult::Yes};
    int rowsAfterOneMore = 0;
    // Box 1 is the question and box 2 is the save failure. Impulse 503 arrives at box 2 and must
    // be placed at once, after 501 and 502.
    ui.onBox = [&] {
        if (ui.boxes.size() == 2) {
            Receive(503);
            rowsAfterOneMore = Book().LastRow(kLogSheet);
        }
    };
    Form().ClearTable1Click();
    ui.onBox = nullptr;
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_TRUE(ui.boxes[1].text.contains(QLatin1String("is a folder")))
        << ui.boxes[1].text.toStdString();
    EXPECT_EQ(rowsAfterOneMore, 3);
    EXPECT_EQ(LogNumbers(Book().Snapshot()), (std::vector<int>{501, 502, 503}));
}

// Closing with "Save? Yes" keeps every impulse that came before the link closed, also
// those that came while "Really close?" was up; a save that fails keeps the program open.
TEST_F(TableSafety, ClosingWithSaveKeepsWhatCameDuringTheQuestions) {
    Start();
    SaveAs(Path("race.xls"));
    Receive(7);
    // Both questions are answered Yes. Impulse 8 arrives during the second one.
    ui.answers = {MessageResult::Yes, MessageResult::Yes};
    ui.onBox = [&] {
        if (ui.boxes.size() == 2) {
            Receive(8);
        }
    };
    Form().show();
    // close() returns true when the close is accepted.
    EXPECT_TRUE(Form().close());
    ui.onBox = nullptr;
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(LogNumbers(ReadXls(Path("race.xls"))), (std::vector<int>{7, 8}));
    Stop();

    ui.boxes.clear();
    Start();
    SaveAs(Path("blocked.xls"));
    Receive(9);
    QFile::remove(Path("blocked.xls"));
    ASSERT_TRUE(QDir().mkdir(Path("blocked.xls")));
    ui.answers = {MessageResult::Yes, MessageResult::Yes};
    Form().show();
    // A failed save refuses the close, so the window stays up with its table.
    EXPECT_FALSE(Form().close());
    ASSERT_EQ(ui.boxes.size(), 2u) << "no close question after a failed save";
    EXPECT_TRUE(ui.boxes[1].text.contains(QLatin1String("is a folder")))
        << ui.boxes[1].text.toStdString();
    EXPECT_TRUE(Form().isVisible());
    EXPECT_EQ(LogNumbers(Book().Snapshot()), (std::vector<int>{9}));
    ui.answers.clear();
}

TEST_F(TableSafety, ALanguageChangeMidRaceChangesTextsOnly) {
    Pty pty;
    QDir().mkpath(env.Root() + QStringLiteral("/ports"));
    ASSERT_TRUE(pty.LinkAs(env.Root() + QStringLiteral("/ports/com7")));
    Start(7);
    SaveAs(Path("race.xls"));
    QByteArray lines;
    for (int n = 1; n <= 20; ++n) {
        // The channels cycle through 0 to 2, with times 400 units apart.
        lines += SerialLine(n, n % 3, 360000000 + 400 * n);
    }
    pty.Write(lines);
    ASSERT_TRUE(WaitUntil([&] { return Book().LastRow(kLogSheet) == 20; }));
    const WorkbookData before = Book().Snapshot();
    const TableState state = Form().TheStation().Race().Table();
    ASSERT_TRUE(Book().Modified());

    ui.openAnswers = {QStringLiteral(HARVEL_LANGUAGES) + QStringLiteral("/Deutsch.lng")};
    // Two answers are queued for the boxes of the language change, No first and then Yes.
    ui.answers = {MessageResult::No, MessageResult::Yes};  // don't save; close: yes
    Form().Language1Click();
    EXPECT_EQ(Form().MessageTexts()[12], QStringLiteral("Programm wirklich beenden?"));
    const WorkbookData after = Book().Snapshot();
    ASSERT_EQ(after.sheets.size(), 2u);
    // Cells are compared by text alone, because the sheet names change with the language.
    for (std::size_t s = 0; s < 2; ++s) {
        ASSERT_EQ(after.sheets[s].cells.size(), before.sheets[s].cells.size());
        for (std::size_t c = 0; c < after.sheets[s].cells.size(); ++c) {
            EXPECT_EQ(after.sheets[s].cells[c].text, before.sheets[s].cells[c].text);
        }
    }
    EXPECT_NE(after.sheets[0].name, before.sheets[0].name) << "the sheet names follow";
    // The table state, the file name, the modified mark and the open link must all survive the
    // change.
    EXPECT_TRUE(Form().TheStation().Race().Table() == state);
    EXPECT_EQ(Form().TheStation().File().FileName(), Path("race.xls"));
    EXPECT_TRUE(Book().Modified());
    EXPECT_TRUE(Form().TheStation().Links().Serial()->ok()) << "the link stays open";

    // The race goes on below.
    pty.Write(SerialLine(21, 1, 360100000));
    ASSERT_TRUE(WaitUntil([&] { return Book().LastRow(kLogSheet) == 21; }));
    Form().Save1Click();
    EXPECT_EQ(LogNumbers(ReadXls(Path("race.xls"))).size(), 21u);
}

TEST_F(TableSafety, AFailedSaveAsFromAutosaveSwitchesItOffAndSaysWhy) {
    WriteBytes(Path("notafolder"), "x");
    Start();
    // No file has been named yet, so the autosave tick has to ask for a path with Save as.
    Receive(1);
    ui.saveAnswers = {Path("notafolder/race.xls")};
    Form().TheStation().File().AutosaveTick();
    EXPECT_TRUE(ui.exceptions.empty());
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_TRUE(ui.boxes[0].text.startsWith(QStringLiteral("Could not save data file!\n") +
                                            Path("notafolder/race.xls") + QStringLiteral(": ")));
    // Some reason must follow ": ", so the box does more than repeat the path.
    EXPECT_GT(ui.boxes[0].text.size(), ui.boxes[0].text.indexOf(QStringLiteral(": ")) + 2);
    EXPECT_EQ(ui.boxes[0].caption, QStringLiteral("File save error"));
    // Autosave is off in all three places: the menu check, the timer and the status text.
    EXPECT_FALSE(Form().Action("Autosave1")->isChecked());
    EXPECT_FALSE(Form().TheStation().File().AutosaveTimer()->isActive());
    EXPECT_TRUE(Form().Status().SaveStateText().startsWith(QStringLiteral("Autosave off")));
    EXPECT_TRUE(Book().Modified());
}

TEST_F(TableSafety, ClearTableKeepsTheRaceAsACopy) {
    // The case without a file checks that Clear Table first gets a file name to save under.
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "named" : "no file yet");
        Start();
        if (named) {
            SaveAs(Path("race.xls"));
        }
        for (int n = 1; n <= 5; ++n) {
            Receive(n, n % 2, 360000000 + 5000 * n);
        }
        ui.answers = {MessageResult::No};
        Form().ClearTable1Click();
        ASSERT_EQ(ui.boxes.size(), 1u);
        // The question's default answer is No.
        EXPECT_EQ(ui.boxes[0].buttons, MessageButtons::YesNoDefaultNo);
        EXPECT_EQ(Book().LastRow(kLogSheet), 5);

        ui.answers = {MessageResult::Yes};
        Form().ClearTable1Click();
        EXPECT_EQ(Book().LastRow(kLogSheet), 0);
        EXPECT_EQ(Book().LastRow(kPairingSheet), 0);
        const QString file = Form().TheStation().File().FileName();
        // Even an unnamed table is saved under some file before the clear.
        ASSERT_FALSE(file.isEmpty());
        if (named) {
            EXPECT_EQ(file, Path("race.xls"));
        }
        EXPECT_EQ(LogNumbers(ReadXls(file)).size(), 5u);
        const QString stem = QFileInfo(file).completeBaseName();
        // The copy sits in the same folder, named after the file's stem followed by "-cleared-".
        const QStringList copies =
            QFileInfo(file).dir().entryList({stem + QStringLiteral("-cleared-*.xls")});
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(LogNumbers(ReadXls(QFileInfo(file).dir().filePath(copies[0]))),
                  (std::vector<int>{1, 2, 3, 4, 5}));
        // The cleared table takes new impulses from row 1.
        Receive(6);
        EXPECT_EQ(Book().TextAt(kLogSheet, 1, 2), QStringLiteral("6"));
        ui.boxes.clear();
        Stop();
    }
}

// A crash is the journal as it stood: the run's file is still there at the next start
// (a closing run removes it).
class Recovery : public TableSafety {
protected:
    // Stops the program as a kill would leave its journal.
    void Crash() {
        // The journal files are read before Stop removes them and are written back afterwards, so
        // the next Start finds them as a killed run would leave them.
        const QString folder = RaceJournal::DefaultFolder();
        std::vector<std::pair<QString, QByteArray>> files;
        for (const QString& name : QDir(folder).entryList(QDir::Files)) {
            files.emplace_back(folder + u'/' + name, ReadBytes(folder + u'/' + name));
        }
        Stop();
        for (const auto& [path, bytes] : files) {
            WriteBytes(path, bytes);
        }
    }
    // Runs a race, saves part of it, and "crashes" with the rest unsaved.
    WorkbookData CrashDuringARace() {
        Start();
        SaveAs(Path("race.xls"));
        for (int n = 1; n <= 30; ++n) {
            Receive(n, n % 3, 360000000 + 700 * n);
            if (n == 12) {
                // The save at impulse 12 leaves 18 impulses unsaved.
                Form().Save1Click();
            }
        }
        // The snapshot shows how the impulses were placed on arrival, which is what a restore must
        // rebuild.
        const WorkbookData table = Book().Snapshot();
        Crash();
        return table;
    }
};

TEST_F(Recovery, RestoredTableIsTheOneBeforeTheCrash) {
    const WorkbookData before = CrashDuringARace();
    EXPECT_EQ(LogNumbers(ReadXls(Path("race.xls"))).size(), 12u);
    Start();
    ASSERT_TRUE(Form().TheStation().Recovery().Pending());
    // An impulse during the question waits for the restored ones.
    Receive(31, 0, 360000000 + 700 * 31);
    EXPECT_EQ(Book().LastRow(kLogSheet), 0);
    ui.answers = {MessageResult::Yes};
    Form().OfferRecovery();
    ASSERT_EQ(ui.boxes.size(), 1u);
    // The box counts the 18 unsaved impulses and names the file the table belongs to.
    EXPECT_EQ(ui.boxes[0].text,
              QStringLiteral("18 impulses received after the last save of %1 were not saved. "
                             "Restore them?")
                  .arg(Path("race.xls")));
    EXPECT_EQ(Form().TheStation().File().FileName(), Path("race.xls"));
    EXPECT_TRUE(Book().Modified());
    const WorkbookData after = Book().Snapshot();
    for (std::size_t s = 0; s < 2; ++s) {
        // Exactly as placed on arrival, then the one that waited.
        std::vector<std::tuple<int, int, QString>> a, b;
        for (const auto& cell : before.sheets[s].cells)
            a.emplace_back(cell.row, cell.col, cell.text.toString());
        for (const auto& cell : after.sheets[s].cells)
            b.emplace_back(cell.row, cell.col, cell.text.toString());
        ASSERT_GT(b.size(), a.size());
        // The restored cells are cut to the length of the earlier snapshot. The extra cells belong
        // to impulse 31.
        b.resize(a.size());
        EXPECT_EQ(a, b) << "sheet " << s + 1;
    }
    EXPECT_EQ(Book().TextAt(kLogSheet, 31, 2), QStringLiteral("31"));

    // Killed again before a save: nothing is lost the second time either.
    Crash();
    // The restored 18 and impulse 31 are still unsaved, so the second crash must offer them all.
    Start();
    ui.answers = {MessageResult::Yes};
    Form().OfferRecovery();
    std::vector<int> expected(31);
    std::iota(expected.begin(), expected.end(), 1);
    Form().Save1Click();
    std::vector<int> numbers = LogNumbers(ReadXls(Path("race.xls")));
    // The numbers are sorted because only completeness, 1 to 31, is checked here.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, expected);
}

// The question says what the two records could not give, in the user's language: an
// impulse whose lines are damaged in both is said, and never invented.
TEST_F(Recovery, TheQuestionSaysWhatNeitherRecordCouldGive) {
    const struct {
        const char* language;
        const char* note;
    } cases[] = {
        {"",
         "17 impulses received after the last save of %1 were not saved. Restore them?\n"
         "1 line of the race's journal could not be read; 2 lines of the debug log could not "
         "be read; 1 impulse could be read in neither."},
        {"/Deutsch.lng",
         "17 Impulse, die nach dem letzten Speichern von %1 empfangen wurden, sind nicht "
         "gespeichert. Wiederherstellen?\n1 Zeile des Rennjournals konnte nicht gelesen werden; "
         "2 Zeilen des Debug-Protokolls konnten nicht gelesen werden; 1 Impuls war in keinem "
         "von beiden lesbar."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // The journal folder and the debug log are cleared on each pass, and the crash runs in
        // English, so each case corrupts only its own records.
        QDir(RaceJournal::DefaultFolder()).removeRecursively();
        QFile::remove(ZelLog::DefaultPath());
        TRegTools().WriteString(FilesKey, QStringLiteral("Load Language File"), QString());
        CrashDuringARace();
        // A bad sector: impulse 20's lines in both records, and a saved one's in the log.
        const QString journal =
            RaceJournal::DefaultFolder() + u'/' +
            QDir(RaceJournal::DefaultFolder()).entryList({QStringLiteral("run-*.jnl")})[0];
        // Impulse 20 is damaged in both records. Impulse 5, which was saved at impulse 12, is also
        // damaged in the debug log only, which makes 2 unreadable log lines against 1 unreadable
        // journal line.
        for (const QString& path : {journal, ZelLog::DefaultPath()}) {
            QByteArray bytes = ReadBytes(path);
            ASSERT_EQ(bytes.count("StartNumber:20 "), 1);
            bytes.replace("StartNumber:20 ", "StartNumbr:20 ");
            if (path == ZelLog::DefaultPath()) {
                bytes.replace("StartNumber:5 ", "StartNumbr:5 ");
            }
            WriteBytes(path, bytes);
        }
        const QString language =
            *c.language ? QStringLiteral(HARVEL_LANGUAGES) + QLatin1String(c.language) : QString();
        TRegTools().WriteString(FilesKey, QStringLiteral("Load Language File"), language);
        Start();
        ui.boxes.clear();
        ui.answers = {MessageResult::Yes};
        Form().OfferRecovery();
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, QString::fromUtf8(c.note).arg(Path("race.xls")));
        // Of the 18 unsaved impulses, 17 are restored. Number 20 is left out and nothing is put in
        // its place.
        std::vector<int> expected(30);
        std::iota(expected.begin(), expected.end(), 1);
        std::erase(expected, 20);
        EXPECT_EQ(LogNumbers(Book().Snapshot()), expected);
        Stop();
    }
}

TEST_F(Recovery, AnsweredNoLeavesEverythingAndIsNotAskedAgain) {
    CrashDuringARace();
    Start();
    ui.answers = {MessageResult::No};
    Form().OfferRecovery();
    EXPECT_EQ(ui.boxes.size(), 1u);
    // With No, the table stays empty and unnamed, and nothing is restored.
    EXPECT_TRUE(Form().TheStation().File().FileName().isEmpty());
    EXPECT_EQ(Book().LastRow(kLogSheet), 0);
    Receive(99);
    EXPECT_EQ(Book().TextAt(kLogSheet, 1, 2), QStringLiteral("99")) << "placing goes on";
    Stop();
    Start();
    // Once No has been answered, the next start offers nothing.
    EXPECT_FALSE(Form().TheStation().Recovery().Pending());
}

}  // namespace
}  // namespace harvel
