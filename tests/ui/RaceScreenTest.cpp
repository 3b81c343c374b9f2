// What a timekeeper sees during a race: the newest time in view and marked, the file and
// the save state in the title and status bar, a sign of life of the link, keys that work
// wherever the focus is.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "device/Impulse.h"
#include "links/LinkSupervisor.h"
#include "platform/ApartWork.h"
#include "platform/HeldInteraction.h"
#include "race/ImpulsePlacement.h"
#include "race/RaceRecovery.h"
#include "race/RaceTable.h"
#include "race/TableFile.h"
#include "support/ProgramWindows.h"
#include "support/Pty.h"
#include "support/Python.h"
#include "support/ScratchEnvironment.h"
#include "support/ScriptedInteraction.h"
#include "ui/Unit1.h"
#include "widgets/FrameLimiter.h"
#include "widgets/SheetModel.h"
#include "widgets/TF1Book.h"
#include "workbook/Workbook.h"
#include "workbook/XlsFile.h"

namespace harvel {
namespace {

using test::WaitUntil;

class RaceScreen : public ::testing::Test {
protected:
    void SetUp() override {
        TRegTools().WriteInteger(SettingsKey, QStringLiteral("Com Port"), -1);
        windows = std::make_unique<test::ProgramWindows>(env.Root());
        Form().resize(900, 600);
        Form().show();
        WaitUntil([] { return false; }, 50);
    }
    TForm1& Form() { return *windows->form; }
    TF1Book& Grid() { return *Form().Backup(); }
    QTableView* View() { return Grid().View(); }
    void Receive(int count) {
        for (int i = 0; i < count; ++i, ++m_sent) {
            // Two channels a second apart: every impulse opens a pairing row.
            emit Form().TheStation().Links().impulse(
                Impulse{' ', m_sent, m_sent % 2, ' ', 360000000 + 10000 * m_sent, "l"});
        }
        // The grid follows once a quiet frame (a few a second): two of them.
        WaitUntil([] { return false; },
                  2 * (FrameLimiter::kQuietFrameMs + FrameLimiter::kQuietSlackMs) + 60);
    }
    [[nodiscard]] bool RowVisible(int row) {
        const int first = View()->rowAt(0);
        const int last = View()->rowAt(View()->viewport()->height() - 1);
        return row - 1 >= first && row - 1 <= last;
    }

    test::ScratchEnvironment env;
    test::ScriptedInteraction ui;
    std::unique_ptr<test::ProgramWindows> windows;
    int m_sent = 1;
};

TEST_F(RaceScreen, TheGridFollowsTheNewestImpulseUntilTheUserScrollsAway) {
    EXPECT_EQ(QApplication::focusWidget(), View()) << "typing goes to the grid";
    EXPECT_EQ(Grid().Row(), 1);
    EXPECT_EQ(Grid().Col(), 1);
    Receive(300);
    const int newest = Form().TheStation().Race().Table().DayTimeRow;
    ASSERT_GT(newest, 100);
    EXPECT_TRUE(RowVisible(newest)) << "rows " << View()->rowAt(0) << "..";
    const int column = 1 + (m_sent - 1) % 2;
    EXPECT_TRUE(Grid().Model()->IsMarked(kPairingSheet, newest, column));
    // The mark is seen: a light background behind the newest time.
    const QRect area = View()->visualRect(Grid().Model()->index(newest - 1, column - 1));
    const QColor shown =
        View()->viewport()->grab().toImage().pixelColor(area.topLeft() + QPoint(2, 2));
    EXPECT_EQ(shown, QColor(255, 244, 176)) << shown.name().toStdString();
    EXPECT_EQ(Grid().Row(), 1) << "the cursor stays where the user left it";

    // Scrolled up to read: the view stays there while the race goes on.
    View()->scrollToTop();
    Receive(50);
    EXPECT_EQ(View()->rowAt(0), 0);
    EXPECT_FALSE(Grid().Following());

    // Back at the newest row: it follows again.
    View()->scrollTo(Grid().Model()->index(Form().TheStation().Race().Table().DayTimeRow - 1, 0));
    EXPECT_TRUE(Grid().Following());
    Receive(50);
    EXPECT_TRUE(RowVisible(Form().TheStation().Race().Table().DayTimeRow));

    // A cell being edited is never scrolled away from.
    const QModelIndex cell = Grid().Model()->index(View()->rowAt(0) + 1, 20);
    View()->setCurrentIndex(cell);
    View()->edit(cell);
    const int top = View()->rowAt(0);
    Receive(60);
    EXPECT_EQ(View()->rowAt(0), top);
}

// File › Export: the log sheet under the chosen name, the pairing sheet beside it, read
// back by Python's csv module exactly as the sheets hold them.
TEST_F(RaceScreen, TheCsvExportReadBackEqualsTheSheets) {
    Receive(40);
    Workbook& book = Form().Backup()->Book();
    book.SetTextAt(kPairingSheet, 3, 12, QStringLiteral("a, \"quoted\" word"));
    book.SetTextAt(kPairingSheet, 4, 12, QStringLiteral("two\nlines; Zürich ✓"));
    const QString path = env.Root() + QStringLiteral("/results.csv");
    ui.saveAnswers = {path};
    Form().ExportClick();
    ASSERT_TRUE(ui.boxes.empty()) << ui.boxes[0].text.toStdString();
    const WorkbookData data = book.Snapshot();
    const QString pairing = env.Root() + QStringLiteral("/results-") +
                            data.sheets[kPairingSheet - 1].name + QStringLiteral(".csv");
    for (const auto& [file, sheet] :
         {std::pair{path, kLogSheet}, std::pair{pairing, kPairingSheet}}) {
        SCOPED_TRACE(file.toStdString());
        const QString read = test::RunPython(QStringLiteral(R"(
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    header, *rows = list(csv.reader(f, delimiter=","))
print(json.dumps([header] + [[r + 1, c + 1, t] for r, row in enumerate(rows) for c, t in enumerate(row) if t]))
)"),
                                             {file});
        QJsonArray cells = QJsonDocument::fromJson(read.toUtf8()).array();
        ASSERT_FALSE(cells.isEmpty()) << read.toStdString();
        // The first line names the columns as the grid's headings do.
        const QJsonArray header = cells.takeAt(0).toArray();
        ASSERT_GE(header.size(), 5);
        EXPECT_EQ(header[0].toString(), Form().Backup()->Book().HeadingAt(sheet, 1));
        EXPECT_EQ(header[1].toString(),
                  sheet == kLogSheet ? QStringLiteral("Number") : QStringLiteral("C1"));
        const auto& expected = data.sheets[static_cast<std::size_t>(sheet - 1)].cells;
        ASSERT_EQ(static_cast<std::size_t>(cells.size()), expected.size())
            << read.left(300).toStdString();
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const QJsonArray cell = cells[static_cast<qsizetype>(i)].toArray();
            EXPECT_EQ(cell[0].toInt(), expected[i].row);
            EXPECT_EQ(cell[1].toInt(), expected[i].col);
            EXPECT_EQ(cell[2].toString(), expected[i].text);
        }
    }
}

TEST_F(RaceScreen, TitleAndStatusPanelsSayWhatIsWrittenAndWhetherImpulsesCome) {
    EXPECT_TRUE(Form().windowTitle().startsWith(QStringLiteral("unsaved – Vora Harvel V")))
        << Form().windowTitle().toStdString();
    EXPECT_EQ(Form().Status().SaveStateText(), QStringLiteral("Autosave on"));
    EXPECT_EQ(Form().Status().ActivityText(), QStringLiteral("No impulses yet"));
    Receive(3);
    // Receive waits two frames: a second may have begun since.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^3 impulses, last [01] s ago$"))
                    .match(Form().Status().ActivityText())
                    .hasMatch())
        << Form().Status().ActivityText().toStdString();
    ui.saveAnswers = {env.Root() + QStringLiteral("/race.xls")};
    Form().SaveasClick();
    EXPECT_TRUE(Form().windowTitle().startsWith(QStringLiteral("race.xls – Vora Harvel V")));
    EXPECT_TRUE(Form().Status().SaveStateText().startsWith(QStringLiteral("Saved ")));
    Form().Action("Autosave1")->trigger();
    EXPECT_TRUE(Form().Status().SaveStateText().startsWith(QStringLiteral("Autosave off")));

    // Save as after Open offers the opened file's name.
    ui.answers = {MessageResult::No};
    ui.openAnswers = {env.Root() + QStringLiteral("/race.xls")};
    Form().open1Click();
    ui.saveAnswers = {std::nullopt};
    Form().SaveasClick();
    ASSERT_EQ(ui.saveDialogs.size(), 2u);
    EXPECT_EQ(ui.saveDialogs[1].fileName, env.Root() + QStringLiteral("/race.xls"));
}

TEST_F(RaceScreen, MenuShortcutsWorkFromTheEditBarAndACellEditor) {
    auto* editBar = Grid().findChild<QLineEdit*>(QStringLiteral("EditBar"));
    ASSERT_NE(editBar, nullptr);
    editBar->setFocus();
    editBar->setText(QStringLiteral("typed"));
    QTest::keyClick(editBar, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(ui.saveDialogs.size(), 1u) << "Ctrl+A is Save as, not select all";
    EXPECT_EQ(editBar->selectedText(), QString());

    const QModelIndex cell = Grid().Model()->index(3, 3);
    View()->setCurrentIndex(cell);
    View()->edit(cell);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, View());
    QTest::keyClick(editor, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(ui.openDialogs.size(), 1u);
}

TEST_F(RaceScreen, AWholeSheetIsCopiedAndCutInOnePass) {
    Workbook& book = Grid().Book();
    for (int row = 1; row <= 3000; ++row) {
        book.SetTextAt(kLogSheet, row, 2, QString::number(row));
        book.SetTextAt(kLogSheet, row, 5, QStringLiteral("'10:00:%1").arg(row % 60));
    }
    Grid().SetSheet(kLogSheet);
    Grid().SyncShownSheet();
    View()->selectAll();
    Grid().EditCopy();
    const QStringList lines = QApplication::clipboard()->text().split(u'\n');
    ASSERT_EQ(lines.size(), 3001);  // up to the last used row, then the final break
    EXPECT_EQ(lines[0], QStringLiteral("\t1\t\t\t10:00:1"));
    EXPECT_EQ(lines[2999], QStringLiteral("\t3000\t\t\t10:00:0"));
    Grid().EditCut();
    EXPECT_EQ(book.LastRow(kLogSheet), 0);
    EXPECT_TRUE(book.Modified());
}

TEST(HeldBoxes, BoxesThatOnlyTellWaitForTheWindowQuestionsDoNot) {
    test::ScriptedInteraction inner;
    HeldInteraction held(inner);
    inner.answers = {MessageResult::Yes};
    EXPECT_EQ(
        held.MessageBox(QStringLiteral("Could not open serial port COM1"),
                        QStringLiteral("Port open error"), MessageButtons::Ok, MessageIcon::None),
        MessageResult::Ok);
    held.ShowMessage(QStringLiteral("Wrong Language File, not completely loaded"));
    EXPECT_TRUE(inner.boxes.empty());
    EXPECT_EQ(held.MessageBox(QStringLiteral("Restore them?"), QStringLiteral("Vora Harvel"),
                              MessageButtons::YesNo, MessageIcon::Question),
              MessageResult::Yes);
    ASSERT_EQ(inner.boxes.size(), 1u);
    held.Release();
    ASSERT_EQ(inner.boxes.size(), 2u);
    EXPECT_EQ(inner.boxes[1].text, QStringLiteral("Could not open serial port COM1"));
    ASSERT_EQ(inner.messages.size(), 1u);
    held.ShowMessage(QStringLiteral("later"));
    EXPECT_EQ(inner.messages.size(), 2u) << "after the release nothing waits";
}

// A box raised while a save waits for its writer (a full journal disk, a pulled plug)
// comes after the save: open inside the wait, it would hold the save and the race until
// answered. A question still asks at once.
TEST(HeldBoxes, ABoxRaisedWhileAFileIsWrittenComesAfterTheWrite) {
    test::ScriptedInteraction inner;
    HeldInteraction held(inner);
    held.Release();
    inner.answers = {MessageResult::Yes};
    QTimer::singleShot(0, [&held] {
        (void)held.MessageBox(QStringLiteral("The race's journal cannot be written"),
                              QStringLiteral("Vora Harvel"), MessageButtons::Ok,
                              MessageIcon::Warning);
        held.ShowMessage(QStringLiteral("a note"));
        EXPECT_EQ(held.MessageBox(QStringLiteral("Restore them?"), QStringLiteral("Vora Harvel"),
                                  MessageButtons::YesNo, MessageIcon::Question),
                  MessageResult::Yes);
    });
    bool ran = false;
    RunApart([&ran] {
        QThread::msleep(300);
        ran = true;
    });
    ASSERT_TRUE(ran);
    ASSERT_EQ(inner.boxes.size(), 1u) << "only the question came during the write";
    EXPECT_TRUE(inner.messages.empty());
    WaitUntil([&inner] { return inner.boxes.size() == 2; }, 1000);
    ASSERT_EQ(inner.boxes.size(), 2u);
    EXPECT_EQ(inner.boxes[1].text, QStringLiteral("The race's journal cannot be written"));
    EXPECT_EQ(inner.messages.size(), 1u);
}

// The window shown while the start-up reads a file apart (a restore): what start-up held
// comes once the read has returned, not never.
TEST(HeldBoxes, AReleaseDuringAFileReadShowsTheHeldBoxesAfterIt) {
    test::ScriptedInteraction inner;
    HeldInteraction held(inner);
    (void)held.MessageBox(QStringLiteral("Could not open serial port COM1"),
                          QStringLiteral("Port open error"), MessageButtons::Ok, MessageIcon::None);
    QTimer::singleShot(0, [&held] { held.Release(); });
    RunApart([] { QThread::msleep(200); });
    EXPECT_TRUE(inner.boxes.empty()) << "not inside the read";
    WaitUntil([&inner] { return !inner.boxes.empty(); }, 1000);
    ASSERT_EQ(inner.boxes.size(), 1u);
    EXPECT_EQ(inner.boxes[0].text, QStringLiteral("Could not open serial port COM1"));
}

// A device flapping during start-up: the same box held again is shown once, counted.
TEST(HeldBoxes, TheSameBoxHeldAgainIsShownOnceWithItsCount) {
    test::ScriptedInteraction inner;
    HeldInteraction held(inner);
    for (int n = 0; n < 5; ++n) {
        (void)held.MessageBox(QStringLiteral("Surprise removal of Vora!"),
                              QStringLiteral("Vora USB removed"), MessageButtons::Ok,
                              MessageIcon::None);
    }
    (void)held.MessageBox(QStringLiteral("Start list loaded"),
                          QStringLiteral("Message from Vora USB"), MessageButtons::Ok,
                          MessageIcon::None);
    held.Release();
    ASSERT_EQ(inner.boxes.size(), 2u);
    EXPECT_EQ(inner.boxes[0].text, QStringLiteral("Surprise removal of Vora! (5 times)"));
    EXPECT_EQ(inner.boxes[1].text, QStringLiteral("Start list loaded"));
}

}  // namespace
}  // namespace harvel
